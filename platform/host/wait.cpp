/*
 * Carries the loop's sources across one wait. ask() lays their items end to end and counts each
 * source's share; hand_out() cuts the list up again by the same snapshot and counts, so it must
 * follow ask() with the items' order and number unchanged.
 */
#include "platform/host/wait.h"

#include <algorithm>

namespace host {

void wait_sources::add(poll_source* s) {
    sources_.push_back(s);
}

void wait_sources::remove(poll_source* s) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

void wait_sources::add(live_file* f, vtime now) {
    live_.push_back({f, now});
}

std::vector<wait_item>& wait_sources::ask() {
    items_.clear();
    counts_.clear();
    asked_ = sources_; // a handler may remove its source; the copy keeps its room, no allocation
    for (poll_source* s : asked_)
        s->send_held();
    for (poll_source* s : asked_) {
        size_t before = items_.size();
        s->add_waits(items_);
        counts_.push_back(items_.size() - before);
    }
    return items_;
}

vtime wait_sources::write_live_files(vtime t) {
    vtime due = vpc::never;
    for (live& l : live_) {
        if (!l.file->holding()) continue;
        if (t - l.written >= live_interval) {
            l.file->write_out();
            l.written = t;
            if (!l.file->holding()) continue;
        }
        // A file written at 5.0 s and looked at at 5.3 s is due at 6.0 s.
        due = std::min(due, l.written + live_interval);
    }
    return due;
}

void wait_sources::hand_out(vtime t) {
    size_t at = 0;
    for (size_t i = 0; i < asked_.size(); ++i) {
        bool any = false;
        for (size_t j = 0; j < counts_[i]; ++j)
            any = any || items_[at + j].got;
        // A source gone from sources_ may no longer exist, so its pointer is only compared; at
        // still advances past its items.
        if (any && std::find(sources_.begin(), sources_.end(), asked_[i]) != sources_.end())
            asked_[i]->handle(items_.data() + at, counts_[i], t);
        at += counts_[i];
    }
}

} // namespace host
