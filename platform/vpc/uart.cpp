// The 8250-family UART: the register file, the interrupt identification, and the receiver
// and transmitter running on the virtual clock.
#include "platform/vpc/uart.h"

#include <algorithm>
#include <stdexcept>

namespace vpc {

const chip_config& chip_info(chip type) {
    for (const auto& c : chip_table)
        if (c.type == type) return c;
    throw std::invalid_argument("unknown UART type");
}

// Nothing on the connector keeps no state: one stands for every card with none.
static no_line nothing_connected;

uart::uart(uint16_t base, int irq, chip type)
    : base_(base), irq_(irq), config_(&chip_info(type)), line_(&nothing_connected) {
    if (base & 7) throw std::invalid_argument("a UART's base address is a multiple of 8");
    frame_ = format().frame_time();
}

serial_line& uart::connect(std::unique_ptr<serial_line> far_end) {
    connected_ = std::move(far_end);
    line_ = connected_.get();
    inputs_ = line_->inputs(now_);
    inputs_seen_ = now_;
    join_busy();
    return *line_;
}

scripted_peer& uart::connect_peer() {
    auto peer = std::make_unique<scripted_peer>();
    scripted_peer& p = *peer;
    connect(std::move(peer));
    return p;
}

line_format uart::format() const {
    line_format f;
    f.divisor = divisor();
    f.data_bits = static_cast<uint8_t>(5 + (lcr_ & 0x03));
    if (!(lcr_ & lcr_parity))
        f.parity = 'N';
    else if (lcr_ & lcr_stick)
        f.parity = (lcr_ & lcr_even) ? 'S' : 'M'; // the parity bit held at 0 or at 1
    else
        f.parity = (lcr_ & lcr_even) ? 'E' : 'O';
    f.stop_halves = (lcr_ & lcr_stop2) ? (f.data_bits == 5 ? 3 : 4) : 2;
    return f;
}

size_t uart::rx_waiting() const {
    return fifo_on_ ? rx_fifo_.size() : (rbr_full_ ? 1 : 0);
}

bool uart::irq_output() const {
    return irq_ >= 0 && intr() && (mcr_ & mcr_out2) && !loop();
}

// ---- interrupt identification: the one place that ranks the sources ----

bool uart::rx_data_interrupt() const {
    return fifo_on_ ? rx_fifo_.size() >= trigger_ : rbr_full_;
}

// Parity, framing and break of the character at the top of the FIFO, or as latched in the
// holding register without FIFO.
uint8_t uart::error_bits() const {
    if (!fifo_on_) return rbr_errors_;
    return rx_fifo_.empty() ? 0 : rx_fifo_.front().errors;
}

uint8_t uart::iir_now() const {
    uint8_t id = iir_no_int;
    if ((ier_ & ier_rlsi) && (overrun_ || error_bits()))
        id = iir_rlsi;
    else if ((ier_ & ier_rdi) && fifo_on_ && timeout_)
        id = iir_timeout; // same rank as received data; the timeout bit shows on top of it
    else if ((ier_ & ier_rdi) && rx_data_interrupt())
        id = iir_rdi;
    else if ((ier_ & ier_thri) && thre_pending_)
        id = iir_thri;
    else if ((ier_ & ier_msi) && msr_delta_)
        id = iir_msi;
    if (fifo_on_) id |= config_->iir_fifo;
    return id;
}

uint8_t uart::lsr_now() const {
    uint8_t v = 0;
    if (rx_waiting()) v |= lsr_dr;
    if (overrun_) v |= lsr_oe;
    v |= error_bits();
    if (tx_queue_.empty()) v |= lsr_thre;
    if (tx_queue_.empty() && !tsr_busy_) v |= lsr_temt;
    if (fifo_on_ && rx_fifo_errors_) v |= lsr_fifo_error;
    return v;
}

// ---- bus cycles ----

// The first bus cycle that reaches the card tells its line that the card is in use (a line
// backed by the host opens then).
bool uart::touch() {
    if (touched_) return false;
    touched_ = true;
    line_->card_touched(now_);
    return look_at_inputs();
}

bool uart::look_at_inputs() {
    if (loop() || line_->inputs(now_) == inputs_) return false;
    update_inputs(line_->inputs(now_));
    next_.move(next_event());
    return true;
}

uint8_t uart::read_register(uint16_t port) {
    // A line that opened with its inputs on has changed the Modem Status: not a steady read.
    last_read_ = touch() ? read_effect::cleared : read_effect::steady;
    switch (port & 7) {
    case 0:
        if (lcr_ & lcr_dlab) return dll_;
        if (trace_) trace_->receiver_read(now_, *this);
        if (rx_waiting()) last_read_ = read_effect::took_char;
        if (fifo_on_) {
            if (!rx_fifo_.empty()) {
                rbr_ = rx_fifo_.front().byte;
                if (rx_fifo_.front().errors) --rx_fifo_errors_;
                rx_fifo_.pop_front();
            }
            // A read ends a timeout and starts the timer again while characters are left.
            timeout_ = false;
            timeout_at_ = rx_fifo_.empty() ? never : now_ + 4 * frame_time();
        } else {
            rbr_full_ = false;
        }
        return rbr_; // an empty receiver gives its last character again
    case 1:
        return (lcr_ & lcr_dlab) ? dlm_ : ier_;
    case 2: {
        uint8_t id = iir_now();
        // Reading IIR while THRE is the source it names clears that source.
        if ((id & 0x0F) == iir_thri) {
            thre_pending_ = false;
            last_read_ = read_effect::cleared;
        }
        return id;
    }
    case 3:
        return lcr_;
    case 4:
        return mcr_;
    case 5: {
        uint8_t v = lsr_now();
        if (v & (lsr_oe | lsr_pe | lsr_fe | lsr_bi)) last_read_ = read_effect::cleared;
        overrun_ = false; // the error bits are cleared by reading them
        if (fifo_on_) {
            if (!rx_fifo_.empty() && rx_fifo_.front().errors) {
                rx_fifo_.front().errors = 0;
                --rx_fifo_errors_;
            }
        } else {
            rbr_errors_ = 0;
        }
        return v;
    }
    case 6: {
        uint8_t v = msr_delta_;
        if (msr_delta_) last_read_ = read_effect::cleared;
        if (inputs_.cts) v |= msr_cts;
        if (inputs_.dsr) v |= msr_dsr;
        if (inputs_.ri) v |= msr_ri;
        if (inputs_.dcd) v |= msr_dcd;
        msr_delta_ = 0;
        return v;
    }
    default:
        return config_->has_scratch ? scr_ : 0xFF;
    }
}

void uart::write_register(uint16_t port, uint8_t value) {
    touch();
    if (!written_) {
        written_ = true;
        join_busy();
        if (trace_) trace_->programmed(now_, *this);
    }
    switch (port & 7) {
    case 0:
        if (lcr_ & lcr_dlab) return set_divisor_latch(false, value);
        thre_pending_ = false;
        if (fifo_on_) {
            if (tx_queue_.size() < config_->fifo_size) tx_queue_.push_back(value); // full: lost
        } else if (tx_queue_.empty()) {
            tx_queue_.push_back(value);
        } else {
            tx_queue_.back() = value; // a second write before the transfer replaces the first
        }
        start_transmitter();
        return;
    case 1:
        if (lcr_ & lcr_dlab) {
            return set_divisor_latch(true, value);
        } else {
            bool had_thri = (ier_ & ier_thri) != 0;
            ier_ = value & 0x0F;
            // Enabling the THRE interrupt while the holding register is empty raises it.
            if (!had_thri && (ier_ & ier_thri) && tx_queue_.empty()) thre_pending_ = true;
        }
        return;
    case 2:
        if (!config_->fcr_bits) return; // IIR is read-only on the 8250 and 16450
        value &= config_->fcr_bits;
        {
            bool enable = (value & fcr_enable) != 0;
            if (enable != fifo_on_) {
                // Changing the mode empties both FIFOs (and the holding register with them).
                clear_rx_fifo();
                clear_tx_fifo();
                rbr_full_ = false;
                rbr_errors_ = 0;
            }
            bool changed = enable != fifo_on_;
            fifo_on_ = enable;
            // The first transmitter interrupt after changing FCR0 is immediate.
            if (changed && tx_queue_.empty()) thre_pending_ = true;
            if (!enable) return; // the other bits are written only together with bit 0
            if (value & fcr_clear_rx) clear_rx_fifo();
            if (value & fcr_clear_tx) clear_tx_fifo();
            trigger_ = config_->triggers[value >> 6];
        }
        return;
    case 3:
        set_line_control(value);
        return;
    case 4:
        set_modem_control(value);
        return;
    case 5:
    case 6:
        return; // LSR and MSR are for reading (their write is a factory test mode)
    default:
        if (config_->has_scratch) scr_ = value;
        return;
    }
}

// ---- transmitter ----

void uart::start_transmitter() {
    if (jammed_ || tsr_busy_ || tx_queue_.empty()) return;
    tsr_.byte = tx_queue_.front() & data_mask(); // only the word length goes on the wire
    tx_queue_.pop_front();
    tsr_.start = now_;
    tsr_.format = format();
    tsr_.end = now_ + frame_;
    tsr_.in_break = (lcr_ & lcr_break) != 0;
    tsr_busy_ = true;
    if (trace_ && !loop()) trace_->char_sent(*this, tsr_);
    if (tx_queue_.empty()) thre_pending_ = true; // holding register (or FIFO) now empty
}

void uart::transmit_done() {
    tsr_busy_ = false;
    if (loop()) {
        receive(tsr_.byte, 0); // shifted straight into the receiver; the wire stays marking
    } else {
        if ((lcr_ & lcr_break)) tsr_.in_break = true;
        line_->transmitted(tsr_);
        if (observer.sent) observer.sent(tsr_);
    }
    start_transmitter();
}

void uart::clear_tx_fifo() {
    bool had = !tx_queue_.empty();
    tx_queue_.clear();
    if (had) thre_pending_ = true; // the shift register finishes its character
}

// ---- receiver ----

void uart::receive(uint8_t byte, uint8_t errors) {
    byte &= data_mask(); // the bits above the word length read as 0
    if (!(lcr_ & lcr_parity)) errors &= static_cast<uint8_t>(~lsr_pe);
    if (fifo_on_) {
        if (rx_fifo_.size() >= config_->fifo_size) {
            overrun_ = true; // the FIFO keeps its contents; the new character is lost
            if (trace_) trace_->overrun(now_, *this, byte);
            return;
        }
        rx_fifo_.push_back({byte, errors});
        if (errors) ++rx_fifo_errors_;
        // A timeout that has already happened stays until the CPU reads.
        if (!timeout_) timeout_at_ = now_ + 4 * frame_time();
    } else {
        if (rbr_full_) {
            overrun_ = true; // the new character overwrites the unread one
            if (trace_) trace_->overrun(now_, *this, rbr_);
        }
        rbr_ = byte;
        rbr_full_ = true;
        rbr_errors_ |= errors;
    }
}

void uart::clear_rx_fifo() {
    rx_fifo_.clear();
    rx_fifo_errors_ = 0;
    timeout_ = false;
    timeout_at_ = never;
}

// ---- line and modem control ----

void uart::format_changed(const line_format& before) {
    line_format now = format();
    frame_ = now.frame_time();
    if (trace_) trace_->line_control(now_, *this, now, (lcr_ & lcr_dlab) != 0);
    if (now != before) line_->format_changed(now_, now);
}

void uart::set_divisor_latch(bool high, uint8_t value) {
    line_format before = format();
    (high ? dlm_ : dll_) = value;
    format_changed(before);
}

void uart::set_line_control(uint8_t value) {
    line_format before = format();
    bool was_break = (lcr_ & lcr_break) != 0;
    lcr_ = value;
    bool is_break = (lcr_ & lcr_break) != 0;
    if (is_break != was_break && !loop()) {
        line_->break_changed(now_, is_break);
        if (trace_) trace_->break_changed(now_, *this, is_break);
    }
    format_changed(before);
}

modem_inputs uart::loop_inputs() const {
    // In loopback the outputs feed the inputs inside the chip: RTS to CTS, DTR to DSR,
    // OUT1 to RI, OUT2 to DCD.
    modem_inputs in;
    in.cts = (mcr_ & mcr_rts) != 0;
    in.dsr = (mcr_ & mcr_dtr) != 0;
    in.ri = (mcr_ & mcr_out1) != 0;
    in.dcd = (mcr_ & mcr_out2) != 0;
    return in;
}

void uart::set_modem_control(uint8_t value) {
    bool dtr = dtr_pin(), rts = rts_pin();
    uint8_t old = mcr_;
    mcr_ = value & 0x1F;
    // In loopback the output pins go inactive (and OUT2 with them takes the card off its
    // IRQ wire); the far end sees DTR and RTS dropped.
    if (mcr_ != old && observer.modem_control)
        observer.modem_control(now_, mcr_, dtr_pin(), rts_pin());
    if (dtr_pin() != dtr || rts_pin() != rts) {
        line_->outputs_changed(now_, dtr_pin(), rts_pin());
        if (trace_) trace_->outputs_changed(now_, *this, dtr_pin(), rts_pin());
    }
    update_inputs(loop() ? loop_inputs() : line_->inputs(now_));
}

void uart::update_inputs(modem_inputs in) {
    if (in.cts != inputs_.cts) msr_delta_ |= msr_dcts;
    if (in.dsr != inputs_.dsr) msr_delta_ |= msr_ddsr;
    if (inputs_.ri && !in.ri) msr_delta_ |= msr_teri; // trailing edge of a ring only
    if (in.dcd != inputs_.dcd) msr_delta_ |= msr_ddcd;
    // In loopback the inputs are the chip's own outputs, not the far end's.
    if (trace_ && !(in == inputs_) && !loop()) trace_->inputs_changed(now_, *this, in);
    inputs_ = in;
}

// ---- time ----

// Every call that runs the board asks this (by value throughout: sanitize.h).
vtime uart::next_event() const {
    vtime e = timeout_at_;
    if (tsr_busy_ && tsr_.end < e) e = tsr_.end;
    if (rx_busy_) {
        if (rx_done_ < e) e = rx_done_;
    } else {
        vtime a = line_->next_arrival();
        if (a != never && (a > rx_free_ ? a : rx_free_) < e) e = a > rx_free_ ? a : rx_free_;
    }
    vtime change = line_->next_input_change(inputs_seen_);
    if (change < e) e = change;
    return e;
}

bool uart::arrival_due() const {
    vtime a = line_->next_arrival();
    return a != never && a <= now_ && rx_free_ <= now_;
}

void uart::trace_arriving() {
    trace_->char_arriving(now_, *this, rx_char_, format());
}

vtime uart::advance_to(vtime t) {
    line_->poll(t);
    look_at_inputs(); // what the far end changed up to now (a change scripted for the present)
    vtime e;
    for (;;) {
        e = next_event();
        if (e == never || e > t) break;
        if (e > now_) now_ = e;
        if (tsr_busy_ && tsr_.end <= now_) {
            transmit_done();
        } else if (rx_busy_ && rx_done_ <= now_) {
            rx_busy_ = false;
            rx_free_ = rx_done_;
            // With loopback on, the receiver listens to the transmitter, not to the line.
            if (!loop()) receive(rx_char_.byte, rx_char_.errors);
        } else if (!rx_busy_ && arrival_due()) {
            rx_char_ = line_->take();
            if (observer.taken) observer.taken(rx_char_);
            rx_busy_ = true;
            rx_done_ = now_ + frame_time();
            if (trace_) trace_arriving();
        } else if (timeout_at_ <= now_) {
            timeout_at_ = never;
            if (fifo_on_ && !rx_fifo_.empty()) timeout_ = true;
        } else {
            inputs_seen_ = now_;
            if (!loop()) update_inputs(line_->inputs(now_));
        }
    }
    if (t > now_) now_ = t;
    next_.move(e);
    return e;
}

} // namespace vpc
