// A COM port played by the test, behind the comm calls of platform/windows/comm.h: what wine
// cannot show on a pty (DTR and RTS, the modem inputs, line errors, a transmitter that holds
// bytes back, a port that goes away). Every call the port sees goes into `log` in order
// ("write AT\r", "flush", "CLRDTR", "state 9600 8N1"), which is what the tests read.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <windows.h>

#include "platform/windows/comm.h"

namespace wintest {

class fake_comm : public win::comm_api {
  public:
    fake_comm() {
        flush_release = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = 1200;
        dcb.ByteSize = 8;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutxCtsFlow = TRUE;
        timeouts = {50, 10, 100, 10, 100};
    }
    ~fake_comm() override { CloseHandle(flush_release); }

    // ---- what the test sets ----
    DWORD open_error = 0;     // the next opens fail with it
    bool modem_lines = true;  // else EscapeCommFunction and GetCommModemStatus: error 50
    bool modem_events = true; // else WaitCommEvent with EV_CTS...: error 50
    DWORD status = 0;         // MS_CTS_ON ...
    std::string rx;           // what the driver holds for reading
    DWORD errors = 0;         // what ClearCommError tells next
    DWORD out_queue = 0;      // cbOutQue
    bool writes_wait = false; // a write stays under way until complete_write()
    DWORD write_error = 0;    // the next write fails with it
    DWORD refuse_state = 0;   // SetCommState fails with it

    // Bytes (and the errors with them) come in: a read under way gets them.
    void arrive(const std::string& bytes, DWORD with_errors = 0) {
        std::lock_guard<std::mutex> lock(m_);
        rx += bytes;
        errors |= with_errors;
        if (!read_ov_ || rx.empty()) return;
        DWORD k = take_rx(read_bytes_, read_n_);
        done_[read_ov_] = {true, k, 0};
        SetEvent(read_ov_->hEvent);
        read_ov_ = nullptr;
    }
    // The event the port waits for, as the driver would signal it.
    void fire(DWORD mask) {
        std::lock_guard<std::mutex> lock(m_);
        events_ |= mask;
        if (event_ov_) complete_event();
    }
    // The transmitter: flush() returns only once the test lets it (held_flush(false)).
    void hold_flush(bool on) {
        if (on)
            ResetEvent(flush_release);
        else
            SetEvent(flush_release);
    }
    void complete_write() {
        std::lock_guard<std::mutex> lock(m_);
        if (!write_ov_) return;
        say("write " + pending_write_);
        done_[write_ov_] = {true, static_cast<DWORD>(pending_write_.size()), 0};
        SetEvent(write_ov_->hEvent);
        write_ov_ = nullptr;
    }
    std::vector<std::string> log_copy() {
        std::lock_guard<std::mutex> lock(m_);
        return log;
    }
    std::string written() { // every byte written so far
        std::lock_guard<std::mutex> lock(m_);
        return wire_;
    }

    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    int opens = 0, closes = 0;
    std::vector<std::string> log;
    HANDLE flush_release;

    // ---- the calls ----
    HANDLE open(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m_);
        say("open " + path);
        if (open_error) {
            SetLastError(open_error);
            return INVALID_HANDLE_VALUE;
        }
        ++opens;
        return handle_;
    }
    void close(HANDLE) override {
        std::lock_guard<std::mutex> lock(m_);
        say("close");
        ++closes;
    }
    bool get_state(HANDLE, DCB& d) override {
        d = dcb;
        return true;
    }
    bool set_state(HANDLE, DCB& d) override {
        std::lock_guard<std::mutex> lock(m_);
        if (refuse_state) return SetLastError(refuse_state), false;
        dcb = d;
        say("state " + describe(d));
        return true;
    }
    bool get_timeouts(HANDLE, COMMTIMEOUTS& t) override {
        t = timeouts;
        return true;
    }
    bool set_timeouts(HANDLE, COMMTIMEOUTS& t) override {
        timeouts = t;
        return true;
    }
    bool set_mask(HANDLE, DWORD m) override {
        mask = m;
        return true;
    }
    bool wait_event(HANDLE, DWORD* m, OVERLAPPED* ov) override {
        std::lock_guard<std::mutex> lock(m_);
        if (!modem_events && (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)))
            return SetLastError(ERROR_NOT_SUPPORTED), false;
        event_ov_ = ov;
        event_mask_ = m;
        if (events_) complete_event();
        SetLastError(ERROR_IO_PENDING);
        return false;
    }
    bool escape(HANDLE, DWORD f) override {
        std::lock_guard<std::mutex> lock(m_);
        static const std::map<DWORD, const char*> names{
            {SETDTR, "SETDTR"}, {CLRDTR, "CLRDTR"},     {SETRTS, "SETRTS"},
            {CLRRTS, "CLRRTS"}, {SETBREAK, "SETBREAK"}, {CLRBREAK, "CLRBREAK"}};
        bool modem = f == SETDTR || f == CLRDTR || f == SETRTS || f == CLRRTS;
        if (modem && !modem_lines) return SetLastError(ERROR_NOT_SUPPORTED), false;
        say(names.at(f));
        return true;
    }
    bool modem_status(HANDLE, DWORD& s) override {
        if (!modem_lines) return SetLastError(ERROR_NOT_SUPPORTED), false;
        s = status;
        return true;
    }
    bool clear_error(HANDLE, DWORD& e, COMSTAT& stat) override {
        std::lock_guard<std::mutex> lock(m_);
        e = errors;
        errors = 0;
        stat = COMSTAT{};
        stat.cbInQue = static_cast<DWORD>(rx.size());
        stat.cbOutQue = out_queue;
        return true;
    }
    // As with the port's timeouts: at once with what there is, else once a byte comes.
    bool read(HANDLE, void* bytes, DWORD n, DWORD* done, OVERLAPPED* ov) override {
        std::lock_guard<std::mutex> lock(m_);
        if (rx.empty()) {
            read_ov_ = ov;
            read_bytes_ = static_cast<char*>(bytes);
            read_n_ = n;
            done_[ov] = {false, 0, 0};
            SetLastError(ERROR_IO_PENDING);
            return false;
        }
        DWORD k = take_rx(static_cast<char*>(bytes), n);
        *done = k;
        done_[ov] = {true, k, 0};
        SetEvent(ov->hEvent);
        return true;
    }
    bool write(HANDLE, const void* bytes, DWORD n, DWORD* done, OVERLAPPED* ov) override {
        std::lock_guard<std::mutex> lock(m_);
        if (write_error) return SetLastError(write_error), false;
        std::string s(static_cast<const char*>(bytes), n);
        wire_ += s;
        if (writes_wait) {
            pending_write_ = s;
            write_ov_ = ov;
            done_[ov] = {false, 0, 0};
            SetLastError(ERROR_IO_PENDING);
            return false;
        }
        say("write " + s);
        *done = n;
        done_[ov] = {true, n, 0};
        SetEvent(ov->hEvent);
        return true;
    }
    bool result(HANDLE, OVERLAPPED* ov, DWORD& n, bool) override {
        std::lock_guard<std::mutex> lock(m_);
        auto it = done_.find(ov);
        if (it == done_.end() || !it->second.done) return SetLastError(ERROR_IO_INCOMPLETE), false;
        n = it->second.n;
        DWORD error = it->second.error;
        done_.erase(it);
        if (error) return SetLastError(error), false;
        return true;
    }
    bool cancel(HANDLE) override {
        std::lock_guard<std::mutex> lock(m_);
        for (auto& d : done_)
            if (!d.second.done) {
                d.second = {true, 0, ERROR_OPERATION_ABORTED};
                SetEvent(d.first->hEvent);
            }
        read_ov_ = nullptr;
        write_ov_ = nullptr;
        if (event_ov_) {
            done_[event_ov_] = {true, 0, ERROR_OPERATION_ABORTED};
            SetEvent(event_ov_->hEvent);
            event_ov_ = nullptr;
        }
        return true;
    }
    bool purge(HANDLE, DWORD what) override {
        std::lock_guard<std::mutex> lock(m_);
        say(what & PURGE_TXCLEAR ? "purge tx" : "purge");
        out_queue = 0;
        SetEvent(flush_release); // a drain under way returns
        return true;
    }
    bool flush(HANDLE) override {
        WaitForSingleObject(flush_release, INFINITE);
        std::lock_guard<std::mutex> lock(m_);
        say("flush");
        return true;
    }

    std::vector<DWORD> reads; // each read's size

    static std::string describe(const DCB& d) {
        static const char parity[] = "NOEMS";
        std::string s = std::to_string(d.BaudRate) + " " + std::to_string(d.ByteSize) +
                        parity[d.Parity % 5] +
                        (d.StopBits == ONESTOPBIT     ? "1"
                         : d.StopBits == ONE5STOPBITS ? "1.5"
                                                      : "2");
        return s;
    }

  private:
    void say(const std::string& s) { log.push_back(s); }
    DWORD take_rx(char* to, DWORD n) {
        DWORD k = std::min<DWORD>(n, static_cast<DWORD>(rx.size()));
        rx.copy(to, k);
        rx.erase(0, k);
        reads.push_back(k);
        return k;
    }
    void complete_event() {
        *event_mask_ = events_;
        events_ = 0;
        done_[event_ov_] = {true, 0, 0};
        SetEvent(event_ov_->hEvent);
        event_ov_ = nullptr;
    }
    struct completion {
        bool done;
        DWORD n, error;
    };
    std::mutex m_;
    HANDLE handle_ = reinterpret_cast<HANDLE>(0x1234);
    std::map<OVERLAPPED*, completion> done_;
    OVERLAPPED* event_ov_ = nullptr;
    DWORD* event_mask_ = nullptr;
    DWORD events_ = 0;
    OVERLAPPED* write_ov_ = nullptr;
    OVERLAPPED* read_ov_ = nullptr;
    char* read_bytes_ = nullptr;
    DWORD read_n_ = 0;
    std::string pending_write_, wire_;
};

} // namespace wintest
