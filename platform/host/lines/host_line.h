// The lines of the host: what stands at the far end of a card's cable.
//
// Each kind of line is one file here (or, for a kind that is one system's own, in its
// host's lines/: platform/linux/lines/tty.cpp) with a class behind vpc::serial_line (the model's
// interface: format_changed, break_changed, outputs_changed and transmitted from the card;
// next_arrival/take, inputs and next_input_change back to it). A line that needs the host
// derives from host_line below, which opens it when the program first touches its card,
// queues what the host reads so that the UART takes it at the line's character rate, and
// reports a line that fails mid-run. Its descriptors (or handles) go into the host's one
// wait through add_waits/handle (poll_source, platform/host/wait.h).
//
// Every kind reads ahead of the UART by one rule: it asks room() (and wants_bytes(), which
// also spaces the reads) before it reads, and reads no more than room() gives. What a far
// end faster than the line sends past that stays with the kernel, which holds the far end
// back (a full pty, a TCP window, a USB adapter's driver), not in linea's memory.
//
// Adding a kind of line:
//   1. platform/host/lines/KIND.cpp (platform/linux/lines/ when it needs POSIX): the class,
//      and a maker
//        std::unique_ptr<vpc::serial_line> make_KIND(const line_request& r, std::string& error);
//      that checks r.rest (the text after the prefix) and refuses a malformed one with a
//      message in `error` and a null result; it opens nothing (open() does, later).
//      The class is a host_line made of parts: a line on one descriptor holds an endpoint
//      (below), one over a connected socket a socket_peer (socket_peer.h), one that comes
//      back a reconnect or a path_watch; a client of a server is a tcp_line (tcp.h), given
//      a tcp_protocol when the server speaks more than raw bytes. What it says on standard
//      error goes into notices.{h,cpp}; a far end that goes away is far_end_gone.
//   2. Declare the maker in kinds.h and put {"KIND:", false, make_KIND, "KIND:FORM"} into
//      line_kinds[] in the host's kinds.cpp; add KIND.cpp to its folder's CMakeLists.txt.
//   3. Tests in tests/linux/ (LINEA_WIRING='3F8,4=KIND:...' build/linea ...).
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "platform/host/wait.h"
#include "platform/vpc/line.h"

namespace host {

// What a maker gets: the card it is for, the line's text as the wiring gave it, the text
// after the kind's prefix, and the loop its descriptors go into.
struct line_request {
    uint16_t addr = 0; // the card's address and IRQ jumper
    int irq = 0;
    std::string card; // "3F8h"
    std::string text; // "/dev/ttyUSB0", "tcp:127.0.0.1:7000"
    std::string rest; // after the prefix: "127.0.0.1:7000"
    wait_loop* loop = nullptr;
    bool once = false; // a line that goes away stays away (the wiring's ",once")
    // nothing: the kernel's console the card would have been wired to, left alone ("" none)
    std::string console{};
};

class host_line : public vpc::serial_line, public poll_source {
  public:
    explicit host_line(const line_request& r);
    ~host_line() override;

    // Opens the line (once). One that cannot be opened ends the run: run_stop with
    // ending::host_stop, whose text names the card, the line and the reason.
    void card_touched(vtime t) final;

    vtime next_arrival() const override { return queue_.empty() ? vpc::never : queue_.front().at; }
    vpc::line_char take() override;
    vpc::modem_inputs inputs(vtime) const override { return inputs_; }

    // What a line reads ahead of the UART at most: a few seconds at 9600 baud, so the UART
    // never waits for the host, and a few kilobytes of memory whatever the far end does.
    static constexpr size_t read_ahead = 4096;

  protected:
    // Opens the line at time t; false with the system's reason (and what to do about it).
    virtual bool open(vtime t, std::string& why) = 0;
    // Bytes the host read from the line at time t: each may start into the UART from t on,
    // and the UART takes one per frame of its own setting.
    void arrived(const uint8_t* bytes, size_t n, vtime t);
    // One character with line errors (vpc::lsr_pe, lsr_fe, lsr_bi).
    void arrived_char(uint8_t byte, uint8_t errors, vtime t);
    // The line failed mid-run: said once on standard error; the line is quiet from now on.
    void failed(const std::string& why);
    // The far end went away (a device pulled out, a server that closed). The one rule of
    // every kind: a line wired `once`, or of a kind that does not look for its far end, fails
    // as above; any other starts looking (start_looking), says once that it went and what
    // happens next, its modem inputs off meanwhile, and then takes a first look (look_now).
    void far_end_gone(const std::string& why);
    // How a kind looks for a far end that went (reconnect.h, path_watch.h): true once it has
    // started a watch or a timer, with what happens next in `next` ("linea waits for it to
    // come back"); false when it cannot look, with the reason in `why_not` (left empty by a
    // kind that never looks).
    virtual bool start_looking(std::string& /*next*/, std::string& /*why_not*/) { return false; }
    // The first look, as soon as the loss is said: a device that stays may be back already.
    virtual void look_now() {}
    // ... and it is back, with the settings put back on it ("" for none).
    void came_back(const std::string& settings);
    bool is_open() const { return open_ && !failed_; }
    // The one back-pressure question: how many bytes the line may read now (0: none).
    size_t room() const { return queue_.size() < read_ahead ? read_ahead - queue_.size() : 0; }
    // Whether to ask poll() for input now: while there is room, and not within a few
    // milliseconds of the last read while bytes read then are still waiting to enter the
    // UART (it takes them at the line's rate; what comes meanwhile waits in the kernel, and
    // the host wakes less often).
    bool wants_bytes() const;
    // Bytes read but not yet taken by the UART.
    size_t queued() const { return queue_.size(); }

    const line_request request_;
    vpc::modem_inputs inputs_;

  private:
    bool touched_ = false, open_ = false, failed_ = false;
    vtime last_read_ = 0;
    std::deque<vpc::line_char> queue_;
};

// A short wait of the host's own (the end's last write, a connect), by the monotonic clock:
// the time `ms` from now, and the milliseconds left of it for a wait (0 once it is over).
using deadline = std::chrono::steady_clock::time_point;
deadline ms_from_now(int ms);
int ms_left(const deadline& end);

// Where an outbox's bytes go: a descriptor, a socket, a port (its id), and how.
//   put: what the far end takes of the bytes now, without waiting: how many (more than 0),
//        0 when it takes none now, -1 when it failed (errno says why). A signal is no
//        failure.
//   make_room, wait_room: for the end's last unit, room for `extra` more bytes in the
//        system's own buffer where it has one that the far end need not read first (a
//        socket's), and a wait of at most ms for room.
// Plain functions, not virtual ones: the sanitizer's first look at a class's vtable needs a
// descriptor, which a line may have none of when its outbox first writes.
struct byte_sink {
    intptr_t id = -1;
    long (*put)(intptr_t id, const uint8_t* bytes, size_t n) = nullptr;
    void (*make_room)(intptr_t id, size_t extra) = nullptr;
    void (*wait_room)(intptr_t id, int ms) = nullptr;
};

// A descriptor written without blocking: what the kernel does not take at once waits here
// and goes out when poll() says the descriptor is writable. With nobody reading at the far
// end it would grow for ever: past 64 KB, bytes are lost, as on a wire nobody listens to.
// What one send() gives is one unit (a character, or a Telnet command with its escapes):
// it is lost whole or goes whole, never in part.
class outbox {
  public:
    static constexpr size_t most = 65536;
    // True when this call began a loss: a unit was lost and none had been since the outbox
    // last emptied, so the line says it once, not for every byte.
    bool send(const byte_sink& to, const uint8_t* bytes, size_t n);
    // Keeps the bytes for the next flush (what the card sends between two of the host's
    // turns goes out in one write); true as send says.
    bool hold(const uint8_t* bytes, size_t n);
    bool waiting() const { return !held_.empty(); }
    size_t held() const { return held_.size(); }
    // Once the sink takes bytes again: false when it failed (errno tells why).
    bool flush(const byte_sink& to);
    // At the end, before the sink is closed: the rest of a unit the kernel took a part
    // of goes too, within `wait_ms` (a Telnet command the far end has begun to get ends
    // whole); the units not begun are dropped (a flush just before sends what the kernel
    // takes).
    void finish(const byte_sink& to, int wait_ms);

  private:
    // The bytes of `done` written from the front of held_.
    void went(size_t done);

    // Where each unit of more than one byte in held_ lies in the stream of bytes the outbox
    // was given (a byte alone cannot be cut), and how many of them the kernel has taken.
    struct unit {
        uint64_t start, end;
    };
    std::string held_;
    std::deque<unit> units_;
    uint64_t gone_ = 0;
    bool losing_ = false;
};

// What every line that writes through an outbox asks of its item: input while it wants
// bytes (host_line's one back-pressure question), output while bytes wait.
inline uint8_t wants_of(bool wants_bytes, const outbox& out) {
    return static_cast<uint8_t>((wants_bytes ? wait_read : 0) | (out.waiting() ? wait_write : 0));
}

// The far end of a line that is one descriptor (a tty, a connected socket; -1 while there
// is none), written through its outbox: a part the line holds. Every such line asks poll()
// the same: input while it wants bytes (host_line's one back-pressure question), output
// while bytes wait.
struct endpoint {
    int fd = -1;
    outbox out;

    uint8_t wants(bool wants_bytes) const { return wants_of(wants_bytes, out); }
};

} // namespace host
