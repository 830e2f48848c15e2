#include "platform/host/lines/host_line.h"

#include <algorithm>
#include <cerrno>

#include "platform/host/lines/notices.h"
#include "platform/host/services.h"
#include "platform/vpc/machine.h"

namespace host {

host_line::host_line(const line_request& r) : request_(r) {
    if (request_.loop) request_.loop->add(this);
}

host_line::~host_line() {
    if (request_.loop) request_.loop->remove(this);
}

void host_line::card_touched(vtime t) {
    if (touched_) return;
    touched_ = true;
    std::string why;
    if (!open(t, why))
        throw vpc::run_stop(vpc::ending::host_stop, notice::cannot_open(request_, why));
    open_ = true;
}

vpc::line_char host_line::take() {
    vpc::line_char c = queue_.front();
    queue_.pop_front();
    return c;
}

bool host_line::wants_bytes() const {
    static const vtime read_gap = vpc::ms(10);
    if (!room()) return false;
    return queue_.empty() || !request_.loop || request_.loop->now() >= last_read_ + read_gap;
}

void host_line::arrived(const uint8_t* bytes, size_t n, vtime t) {
    last_read_ = t;
    for (size_t i = 0; i < n; ++i)
        queue_.push_back({t, bytes[i], 0});
}

void host_line::arrived_char(uint8_t byte, uint8_t errors, vtime t) {
    queue_.push_back({t, byte, errors});
}

void host_line::failed(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    inputs_ = {};
    report(notice::failed(request_, why));
}

void host_line::far_end_gone(const std::string& why) {
    std::string next, why_not;
    if (request_.once || !start_looking(next, why_not))
        return failed(why_not.empty() ? why : why + "; " + why_not);
    inputs_ = {};
    report(notice::gone(request_, why, next));
    look_now();
}

void host_line::came_back(const std::string& settings) {
    report(notice::back(request_, settings));
}

deadline ms_from_now(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int ms_left(const deadline& end) {
    auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now())
            .count();
    // Rounded up, so that a wait not yet over never gives poll() a timeout of 0.
    return ns > 0 ? static_cast<int>((ns + 999999) / 1000000) : 0;
}

bool outbox::send(const byte_sink& to, const uint8_t* bytes, size_t n) {
    size_t sent = 0;
    if (held_.empty()) {
        losing_ = false;
        while (sent < n) {
            long done = to.put(to.id, bytes + sent, n - sent);
            if (done <= 0) break;
            sent += static_cast<size_t>(done);
        }
        gone_ += sent;
    }
    // A unit the kernel took part of is kept whole, a little past the bound; one it took
    // nothing of goes whole or not at all, so the far end never gets half a command.
    if (sent == n) return false;
    if (sent) {
        units_.push_back({gone_ - sent, gone_ + (n - sent)});
        held_.append(reinterpret_cast<const char*>(bytes) + sent, n - sent);
        return false;
    }
    return hold(bytes, n);
}

bool outbox::hold(const uint8_t* bytes, size_t n) {
    if (held_.empty()) losing_ = false;
    if (held_.size() + n <= most) {
        // A single byte goes whole or not at all: only longer units are kept track of.
        uint64_t start = gone_ + held_.size();
        if (n > 1) units_.push_back({start, start + n});
        held_.append(reinterpret_cast<const char*>(bytes), n);
        return false;
    }
    if (losing_) return false;
    losing_ = true;
    return true;
}

void outbox::went(size_t done) {
    held_.erase(0, done);
    gone_ += done;
    while (!units_.empty() && units_.front().end <= gone_)
        units_.pop_front();
}

bool outbox::flush(const byte_sink& to) {
    while (!held_.empty()) {
        long done = to.put(to.id, reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
        if (done == 0) return true;
        if (done < 0) return false;
        went(static_cast<size_t>(done));
    }
    return true;
}

void outbox::finish(const byte_sink& to, int wait_ms) {
    if (units_.empty() || units_.front().start >= gone_) return;
    size_t rest = static_cast<size_t>(units_.front().end - gone_);
    // A socket's kernel buffer is made room for it, so that the far end need not read
    // first: the kernel sends it after linea has gone.
    to.make_room(to.id, 4 * rest);
    deadline end = ms_from_now(wait_ms);
    while (rest) {
        long done = to.put(to.id, reinterpret_cast<const uint8_t*>(held_.data()), rest);
        if (done > 0) {
            rest -= static_cast<size_t>(done);
            went(static_cast<size_t>(done));
            continue;
        }
        if (done < 0) return;
        int left = ms_left(end);
        if (!left) return;
        to.wait_room(to.id, left);
    }
}

} // namespace host
