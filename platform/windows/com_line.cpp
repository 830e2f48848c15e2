// A COM port as a card's line: `COM3`, `\\.\COM12`. The port's mechanics are com_port's; this
// is the line around it: opened when the program first touches its card, what it reads
// queued for the UART, and a port that goes away (a USB adapter pulled out) looked for
// again twice a second until it opens, with the card's settings put back on it.
#include <winsock2.h>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/services.h"
#include "platform/windows/com_port.h"
#include "platform/windows/windows_lines.h"

namespace win {

namespace {

// What a port that has gone away gives (the adapter pulled out, its driver's device gone);
// any other error ends the line.
bool gone_for_now(DWORD error) {
    switch (error) {
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

class com_line : public host::host_line, private com_port::owner {
  public:
    com_line(comm_api& api, const host::line_request& r)
        : host_line(r), port_(api, *this, r.text) {}
    ~com_line() override {
        port_.close();
        if (timer_) CloseHandle(timer_);
    }

    void transmitted(const vpc::wire_char& c) override { port_.send(c.byte, c.in_break); }
    void outputs_changed(vtime, bool dtr, bool rts) override { port_.set_outputs(dtr, rts); }
    void break_changed(vtime, bool on) override { port_.set_break(on); }
    void format_changed(vtime, const vpc::line_format& f) override { port_.set_format(f); }
    vtime next_input_change(vtime after) const override { return port_.next_input_change(after); }
    void poll(vtime t) override { port_.poll(t); }

    void send_held() override { port_.send_held(); }
    void add_waits(std::vector<host::wait_item>& items) override {
        if (looking_) {
            items.push_back(handle_item(timer_));
            return;
        }
        handles_.clear();
        port_.add_waits(handles_, wants_bytes());
        for (HANDLE h : handles_)
            items.push_back(handle_item(h));
    }
    void handle(const host::wait_item*, size_t, vtime t) override {
        now_ = t;
        if (!looking_) return port_.handle(t);
        if (WaitForSingleObject(timer_, 0) != WAIT_OBJECT_0) return;
        arm(); // a manual-reset timer: set again, it waits for its next time
        try_again();
    }

  protected:
    bool open(vtime t, std::string& why) override {
        now_ = t;
        DWORD error = 0;
        std::string what;
        if (port_.open(error, what)) return true;
        why = what == "opening" ? port_reason(error, listed_ports())
                                : what + ": " + error_text(error);
        return false;
    }

    bool start_looking(std::string& next, std::string& why_not) override {
        if (!timer_) timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
        if (!timer_ || !arm()) {
            why_not = "no timer to look for it: " + error_text(GetLastError());
            return false;
        }
        looking_ = true;
        next = "linea waits for it to come back";
        return true;
    }

    void look_now() override {
        // It may be there already. Not when it went away again at once after it came back:
        // then the timer brings it back, or linea would open and lose it in a loop.
        if (!back_at_ || now_ >= back_at_ + vpc::sec(1)) try_again();
    }

  private:
    static host::wait_item handle_item(HANDLE h) {
        host::wait_item w;
        w.id = reinterpret_cast<intptr_t>(h);
        w.want = host::wait_read;
        return w;
    }

    bool arm() {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(retry_ms) * 10000; // relative, 100 ns
        return SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
    }

    void try_again() {
        DWORD error = 0;
        std::string what;
        if (!port_.open(error, what)) return; // not yet: the timer goes on
        looking_ = false;
        CancelWaitableTimer(timer_);
        back_at_ = now_;
        came_back(
            host::notice::settings(port_.format(), port_.dtr(), port_.rts(), port_.in_break()));
    }

    // com_port::owner
    size_t room() const override { return host_line::room(); }
    void received(const vpc::line_char* chars, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            if (chars[i].errors)
                arrived_char(chars[i].byte, chars[i].errors, chars[i].at);
            else
                arrived(&chars[i].byte, 1, chars[i].at);
        }
    }
    void inputs_now(const vpc::modem_inputs& in) override { inputs_ = in; }
    void lost(const std::string& what, DWORD error) override {
        std::string why = what + ": " + error_text(error);
        inputs_ = {};
        if (gone_for_now(error))
            far_end_gone(why);
        else
            failed(why);
    }
    void takes_nothing() override { host::report(host::notice::takes_nothing(request_)); }

    static constexpr int retry_ms = 500;
    com_port port_;
    std::vector<HANDLE> handles_;
    HANDLE timer_ = nullptr;
    bool looking_ = false;
    vtime now_ = 0, back_at_ = 0;
};

} // namespace

std::unique_ptr<vpc::serial_line> make_com_on(comm_api& api, const host::line_request& r,
                                              std::string& error) {
    if (!is_com_port(r.text)) {
        error = "a COM port is named COM and its number (COM3), or \\\\.\\COM12";
        return nullptr;
    }
    return std::make_unique<com_line>(api, r);
}

std::unique_ptr<vpc::serial_line> make_com(const host::line_request& r, std::string& error) {
    return make_com_on(system_comm(), r, error);
}

} // namespace win
