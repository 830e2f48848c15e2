// An 8250-family UART on a PC serial card: 8250, 16450 or 16550A, at any base address,
// on any IRQ jumper. Registers and timing as the data sheets give them.
//
// Registers at base + (address & 7):
//   0  RBR (read) / THR (write); DLL with DLAB      4  MCR
//   1  IER; DLM with DLAB                           5  LSR
//   2  IIR (read) / FCR (write, 16550A only)        6  MSR
//   3  LCR (bit 7 DLAB)                             7  SCR (not on the 8250)
//
// The chip's INTR output reaches the card's IRQ wire only through OUT2, as on the IBM
// card and its clones (OUT2 enables the IRQ driver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vpc/line.h"
#include "platform/vpc/next_event.h"
#include "platform/vpc/sanitize.h"
#include "platform/vpc/trace.h"

namespace vpc {

enum class chip { ns8250, ns16450, ns16550a };

// What tells the chips apart; everything else they share.
struct chip_config {
    chip type;
    const char* name;
    bool has_scratch;    // the 8250 has no register at offset 7
    uint8_t fifo_size;   // 0: no FIFO
    uint8_t fcr_bits;    // the FIFO Control bits the chip decodes (0: offset 2 is IIR only)
    uint8_t iir_fifo;    // the bits IIR shows on top of the interrupt while the FIFO is on
    uint8_t triggers[4]; // the receive FIFO's trigger levels, by FCR bits 7-6
};

const chip_config& chip_info(chip type);

// A chip's FIFO (or its one holding register): room for the most any chip holds, in the
// card itself.
template <typename T> class chip_fifo {
  public:
    static constexpr size_t capacity = 256; // fifo_size is a byte
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& front() { return items_[head_]; }
    const T& front() const { return items_[head_]; }
    T& back() { return items_[(head_ + count_ - 1) % capacity]; }
    const T& operator[](size_t i) const { return items_[(head_ + i) % capacity]; }
    void push_back(const T& v) { // the chip never takes more than it holds
        if (count_ < capacity) items_[(head_ + count_++) % capacity] = v;
    }
    void pop_front() {
        head_ = (head_ + 1) % capacity;
        --count_;
    }
    void clear() { head_ = count_ = 0; }

  private:
    T items_[capacity] = {};
    size_t head_ = 0, count_ = 0;
};

// Register bits, short names in the manner of Linux's serial_reg.h (ier_rdi, lsr_thre), not
// the data sheets' that the driver's com/uart.h uses: the two sets check each other. The
// Line Status error bits are line.h's (a character from the far end carries them).
enum : uint8_t {
    ier_rdi = 0x01,  // received data available (and, with the FIFO, character timeout)
    ier_thri = 0x02, // transmitter holding register empty
    ier_rlsi = 0x04, // receiver line status
    ier_msi = 0x08,  // modem status

    iir_no_int = 0x01,
    iir_msi = 0x00,
    iir_thri = 0x02,
    iir_rdi = 0x04,
    iir_rlsi = 0x06,
    iir_timeout = 0x0C,
    iir_fifo_on = 0xC0,

    fcr_enable = 0x01,
    fcr_clear_rx = 0x02,
    fcr_clear_tx = 0x04,
    fcr_dma_mode = 0x08, // RXRDY/TXRDY pins, which a PC card does not wire
    fcr_trigger = 0xC0,
    fcr_16550a = fcr_enable | fcr_clear_rx | fcr_clear_tx | fcr_dma_mode | fcr_trigger,

    lcr_stop2 = 0x04,
    lcr_parity = 0x08,
    lcr_even = 0x10,
    lcr_stick = 0x20,
    lcr_break = 0x40,
    lcr_dlab = 0x80,

    mcr_dtr = 0x01,
    mcr_rts = 0x02,
    mcr_out1 = 0x04,
    mcr_out2 = 0x08,
    mcr_loop = 0x10,

    lsr_dr = 0x01,
    lsr_oe = 0x02,
    lsr_thre = 0x20,
    lsr_temt = 0x40,
    lsr_fifo_error = 0x80,

    msr_dcts = 0x01,
    msr_ddsr = 0x02,
    msr_teri = 0x04,
    msr_ddcd = 0x08,
    msr_cts = 0x10,
    msr_dsr = 0x20,
    msr_ri = 0x40,
    msr_dcd = 0x80,
};

// Every chip a card may carry, one row each, named as printed on the part. The 8250
// (without the A) has no scratch register: nothing drives the bus at offset 7 and the ISA
// data lines float high, so a read gives FFh; that is how software tells it from a 16450.
inline constexpr chip_config chip_table[] = {
    {chip::ns8250, "8250", false, 0, 0, 0, {}},
    {chip::ns16450, "16450", true, 0, 0, 0, {}},
    {chip::ns16550a, "16550A", true, 16, fcr_16550a, iir_fifo_on, {1, 4, 8, 14}},
};

// What a read did, for whoever paces the machine: nothing (the same answer until the card's
// next event, so a program that reads it again and again is polling), took a received
// character, or cleared something (error bits, a modem delta, a THRE interrupt).
enum class read_effect { steady, took_char, cleared };

// What the machine's record, and the host, want to hear from a card.
struct uart_observer {
    std::function<void(const wire_char&)> sent;
    std::function<void(vtime, uint8_t mcr, bool dtr, bool rts)> modem_control;
    std::function<void(const line_char&)> taken; // the receiver took it from the far end
};

class uart;

// The cards a board runs, in the order they became busy (uart::idle): a list through the
// cards themselves, so that a board of one card holds no block of its own for it (a fuzz run
// builds thousands of boards).
class busy_cards {
  public:
    class iterator {
      public:
        explicit iterator(uart* u) : u_(u) {}
        uart* operator*() const { return u_; }
        iterator& operator++();
        bool operator!=(const iterator& o) const { return u_ != o.u_; }

      private:
        uart* u_;
    };
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }
    void add(uart* u);

  private:
    uart* first_ = nullptr;
    uart* last_ = nullptr;
};

class uart {
  public:
    uart(uint16_t base, int irq, chip type);

    uint16_t base() const { return base_; }
    int irq() const { return irq_; }
    const chip_config& config() const { return *config_; }
    bool decodes(uint16_t port) const { return (port & ~7u) == base_; }

    // Bus cycles. The caller has advanced the card to `now` first. What changes what the
    // card will do moves its next event.
    uint8_t read(uint16_t port) {
        uint8_t value = read_register(port);
        if (last_read_ != read_effect::steady) next_.move(next_event());
        return value;
    }
    read_effect last_read() const { return last_read_; }
    void write(uint16_t port, uint8_t value) {
        write_register(port, value);
        next_.move(next_event());
    }

    // Runs the card's own activity (characters in and out, timeouts, modem inputs) up to t;
    // then its next event (next_event(), found on the way).
    vtime advance_to(vtime t);
    // The next moment something happens by itself, or never.
    vtime next_event() const;
    // Where the card's next event counts (the board's earliest), from its present on.
    void count_next_event_in(earliest_event* e) {
        next_.move(next_event());
        next_.count_in(e);
    }
    // The far end's modem inputs looked at now, for a change the card has no event for (its
    // line opened at the first touch, the host's turn, a test's callback): true when they
    // changed.
    bool look_at_inputs();
    // One character's time on the wire, as the registers now stand.
    vtime frame_time() const { return frame_; }
    // The card's clock moved on to t, with nothing happening on the way: t is before its next
    // event and nothing has changed what it will do (the board knows; advance_to finds out).
    void skip_to(vtime t) {
        if (t > now_) now_ = t;
    }

    // No character from the far end starts before t, and one being shifted in ends no
    // sooner (the machine moves on over time the host was gone: what the far end sent
    // meanwhile waited with the host).
    void hold_receiver(vtime t) {
        if (rx_free_ < t) rx_free_ = t;
        if (rx_busy_ && rx_done_ < t) rx_done_ = t;
        next_.move(next_event());
    }

    bool intr() const { return (iir_now() & iir_no_int) == 0; } // the chip's INTR pin
    bool irq_output() const; // what the card drives onto its IRQ wire

    // A card the board need not run: never written, on a far end that never does anything
    // (nothing connected). It has no event and drives no IRQ; its clock is brought up to the
    // present when it is reached. The board runs its busy cards alone: a card joins the list
    // it is given once it is written, or given a far end that does something.
    bool idle() const { return !written_ && line_->inert(); }
    void list_busy_in(busy_cards* busy) {
        busy_list_ = busy;
        join_busy();
    }
    uart* next_busy() const { return next_busy_; }

    // The far end; nothing connected at first.
    serial_line& line() { return *line_; }
    serial_line& connect(std::unique_ptr<serial_line> far_end);
    scripted_peer& connect_peer();

    // Looking inside without touching (no side effects, unlike a read).
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t ier() const { return ier_; }
    uint16_t divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
    bool fifo_enabled() const { return fifo_on_; }
    uint8_t trigger_level() const { return trigger_; }
    size_t rx_waiting() const; // characters the CPU can read
    size_t tx_waiting() const { return tx_queue_.size() + (tsr_busy_ ? 1 : 0); }
    uint8_t iir_now() const;
    uint8_t lsr_now() const;
    line_format format() const;
    bool dtr_pin() const { return (mcr_ & mcr_dtr) && !(mcr_ & mcr_loop); }
    bool rts_pin() const { return (mcr_ & mcr_rts) && !(mcr_ & mcr_loop); }
    modem_inputs inputs() const { return inputs_; } // as the Modem Status Register has them

    // A logic analyser on the card (none: nothing is reported).
    void set_trace(trace_probe* probe) { trace_ = probe; }

    uart_observer observer;

    // A broken chip, for tests: its transmitter never takes a byte from the holding
    // register (or FIFO), so once one is written THRE and TEMT stay clear.
    void jam_transmitter(bool jammed = true) { jammed_ = jammed; }

  private:
    struct rx_entry {
        uint8_t byte;
        uint8_t errors; // lsr_pe | lsr_fe | lsr_bi
    };

    uint8_t read_register(uint16_t port);
    void write_register(uint16_t port, uint8_t value);
    bool touch(); // true when the line's inputs changed as it opened
    void join_busy() {
        if (busy_list_ && !listed_ && !idle()) {
            listed_ = true;
            busy_list_->add(this);
        }
    }
    friend class busy_cards;
    bool loop() const { return (mcr_ & mcr_loop) != 0; }
    bool rx_data_interrupt() const;
    uint8_t error_bits() const;
    uint8_t data_mask() const { return static_cast<uint8_t>(0xFF >> (3 - (lcr_ & 0x03))); }
    void receive(uint8_t byte, uint8_t errors);
    void start_transmitter();
    void transmit_done();
    void clear_rx_fifo();
    void clear_tx_fifo();
    LINEA_OUT_OF_LINE void set_modem_control(uint8_t value);
    LINEA_OUT_OF_LINE void set_divisor_latch(bool high, uint8_t value);
    LINEA_OUT_OF_LINE void set_line_control(uint8_t value);
    void update_inputs(modem_inputs in);
    modem_inputs loop_inputs() const;
    void format_changed(const line_format& before);
    bool arrival_due() const; // out of advance_to (sanitize.h)
    LINEA_OUT_OF_LINE void trace_arriving();

    uint16_t base_;
    int irq_;
    const chip_config* config_;
    std::unique_ptr<serial_line> connected_; // the far end, once one is connected
    serial_line* line_;                      // it, or the one empty connector all cards share
    bool touched_ = false, written_ = false;
    busy_cards* busy_list_ = nullptr;
    bool listed_ = false;
    uart* next_busy_ = nullptr;
    read_effect last_read_ = read_effect::steady;
    trace_probe* trace_ = nullptr;
    vtime now_ = 0;
    event_slot next_; // next_event() as the card last found it

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    // The divisor latch is not reset by the chip; a BIOS leaves 9600 baud behind.
    uint8_t dll_ = 0x0C, dlm_ = 0;
    vtime frame_ = 0; // format().frame_time(), kept as the format changes
    bool fifo_on_ = false;
    uint8_t trigger_ = 1;

    // Receiver: the holding register (no FIFO), or the FIFO.
    uint8_t rbr_ = 0;
    bool rbr_full_ = false;
    uint8_t rbr_errors_ = 0;
    chip_fifo<rx_entry> rx_fifo_;
    size_t rx_fifo_errors_ = 0; // entries with an error in the FIFO, for LSR bit 7
    bool overrun_ = false;
    bool rx_busy_ = false; // a character is being shifted in from the line
    line_char rx_char_;
    vtime rx_done_ = never;
    vtime rx_free_ = 0; // the end of the last stop bit received
    vtime timeout_at_ = never;
    bool timeout_ = false;

    // Transmitter: the holding register (no FIFO: at most one byte) or the FIFO, then
    // the shift register.
    chip_fifo<uint8_t> tx_queue_;
    bool tsr_busy_ = false;
    wire_char tsr_;
    bool thre_pending_ = false;
    bool jammed_ = false;

    modem_inputs inputs_;
    vtime inputs_seen_ = 0;
    uint8_t msr_delta_ = 0;
};

inline busy_cards::iterator& busy_cards::iterator::operator++() {
    u_ = u_->next_busy();
    return *this;
}

inline void busy_cards::add(uart* u) {
    (last_ ? last_->next_busy_ : first_) = u;
    last_ = u;
}

} // namespace vpc
