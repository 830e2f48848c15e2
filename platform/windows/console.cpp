/*
 * Connects a program's output and keys to a Windows console, or to a file or pipe, which gets a
 * thread of its own so that slow I/O there does not hold up the caller. console_take saves the
 * console's modes for console_restore, and the control handler, on a thread Windows starts,
 * reports through atomics and events. Output and keyboard depend on each other: a wait for a full
 * output queue still reads keys, so that END can break it, and each write moves the activity time
 * from which the end of piped input is counted.
 */
#include "platform/windows/console.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/windows/console_keys.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

namespace win {

// ---- the console's modes ----

namespace {
struct saved_console {
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    bool in_taken = false, out_taken = false;
    DWORD in_mode = 0, out_mode = 0;
    UINT out_cp = 0;
};
saved_console saved;
std::atomic<bool> restored{false};
} // namespace

void console_take(HANDLE in, HANDLE out) {
    saved.in = in;
    saved.out = out;
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, so a redirected handle is neither changed here nor
    // touched by the restore.
    if (GetConsoleMode(out, &mode)) {
        saved.out_mode = mode;
        saved.out_cp = GetConsoleOutputCP();
        saved.out_taken = true;
        // Code page 437 is the IBM PC's character set: bytes above 7Fh show as they did under DOS.
        SetConsoleOutputCP(437);
        DWORD want = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                     DISABLE_NEWLINE_AUTO_RETURN;
        // The call refuses the whole mode if it holds one flag the console does not know, so the
        // second try is built again from the mode found.
        if (!SetConsoleMode(out, want)) // an older console: no escape sequences
            SetConsoleMode(out, (mode | ENABLE_PROCESSED_OUTPUT) &
                                    ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    }
    if (GetConsoleMode(in, &mode)) {
        saved.in_mode = mode;
        saved.in_taken = true;
        // Keys as they are typed, none echoed or edited; Ctrl-C a key; no mouse or window
        // records.
        DWORD off = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                    ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | 0x0200; // VIRTUAL_TERMINAL_INPUT
        SetConsoleMode(in, mode & ~off);
    }
    restored = false;
    std::atexit(console_restore);
}

void console_restore() {
    // Normal exit and the control handler's thread can both get here; the exchange lets only the
    // first of them do the work.
    if (restored.exchange(true)) return;
    if (saved.out_taken) {
        SetConsoleMode(saved.out, saved.out_mode);
        SetConsoleOutputCP(saved.out_cp);
    }
    if (saved.in_taken) SetConsoleMode(saved.in, saved.in_mode);
}

// ---- the control events ----

static HANDLE stop_ = nullptr, presses_ = nullptr, stopped_ = nullptr;
static std::atomic<int> stop_kind{0};
static std::atomic<int> ctrl_presses{0};

static BOOL WINAPI on_event(DWORD kind) {
    switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // Counted before the event is set, so whoever wakes on it finds the press.
        ++ctrl_presses;
        SetEvent(presses_);
        return TRUE;
    default: // the window closed, a logoff, a shutdown: the run stops
        // Stored as the kind plus one, since 0 means no stop: CTRL_CLOSE_EVENT (2) becomes 3. A
        // later event replaces the kind without setting stop_ again.
        if (stop_kind.exchange(static_cast<int>(kind) + 1) == 0) SetEvent(stop_);
        // The process ends when this returns: the run's end gets a few seconds (Windows
        // gives 5 in all), the console its modes back in any case.
        WaitForSingleObject(stopped_, 4000);
        console_restore();
        return TRUE;
    }
}

void catch_console_events() {
    // The events must exist before the handler that uses them is registered. They are
    // manual-reset: a stop stays signalled for every later wait, and presses_ until
    // take_ctrl_presses.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    presses_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stopped_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_event, TRUE);
    // Frees the handler from its 4 s wait as soon as the process exits by itself.
    std::atexit([] { SetEvent(stopped_); });
}

HANDLE stop_event() {
    return stop_;
}

int stop_event_kind() {
    return stop_kind;
}

int take_ctrl_presses() {
    // Reset first, count second: a press in between is taken now and costs one empty wake later.
    // The other way round, its signal would be wiped while its count stayed behind.
    if (presses_) ResetEvent(presses_);
    return ctrl_presses.exchange(0);
}

HANDLE ctrl_press_event() {
    return presses_;
}

static vtime activity = 0;

vtime last_activity() {
    return activity;
}

void note_activity(vtime t) {
    activity = std::max(activity, t);
}

// ---- the screen ----

static console* the_screen = nullptr;

console* screen() {
    return the_screen;
}

// A file or pipe's writer: the queue, and a thread that writes it out in order. An error
// drops what comes after it, unreported as on DOS.
struct console::writer {
    HANDLE out;
    std::mutex m;
    std::string queue;
    // Guarded by m. busy: a chunk has left the queue but is not yet written out.
    bool busy = false, failed = false, stopping = false;
    HANDLE wake = nullptr, changed = nullptr, thread = nullptr;

    // The chunk in hand counts as one, whatever its length: 10 bytes queued during a write give
    // 11. So 0 means that nothing is queued or being written.
    size_t waiting() {
        std::lock_guard<std::mutex> lock(m);
        return queue.size() + (busy ? 1 : 0);
    }

    static DWORD WINAPI run(void* arg) {
        auto* w = static_cast<writer*>(arg);
        std::string chunk;
        for (;;) {
            WaitForSingleObject(w->wake, INFINITE);
            {
                std::lock_guard<std::mutex> lock(w->m);
                if (w->stopping) return 0;
                if (w->queue.empty()) continue;
                // Takes the whole queue at once, so that the lock is not held during a slow
                // WriteFile and put() can go on filling.
                chunk.swap(w->queue);
                w->queue.clear();
                w->busy = true;
            }
            SetEvent(w->changed); // room again
            size_t at = 0;
            // A short write goes on from where it stopped; an error or a write of nothing leaves
            // at below the chunk's size, which sets failed.
            while (at < chunk.size()) {
                DWORD done = 0;
                DWORD n = static_cast<DWORD>(std::min<size_t>(chunk.size() - at, 1 << 20));
                if (!WriteFile(w->out, chunk.data() + at, n, &done, nullptr) || !done) break;
                at += done;
            }
            std::lock_guard<std::mutex> lock(w->m);
            if (at < chunk.size()) w->failed = true;
            w->busy = false;
            chunk.clear();
            if (!w->queue.empty()) SetEvent(w->wake);
            SetEvent(w->changed);
        }
    }
};

// vt_ comes from the mode found now, so console_take has to run first if it is to turn escape
// sequences on.
console::console(HANDLE out, vpc::clock& clock) : out_(out), clock_(clock) {
    DWORD mode = 0;
    screen_ = GetConsoleMode(out, &mode);
    vt_ = screen_ && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    if (screen_) {
        the_screen = this;
        return;
    }
    writer_.reset(new writer);
    writer_->out = out;
    writer_->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    writer_->changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (writer_->wake && writer_->changed)
        writer_->thread = CreateThread(nullptr, 64 * 1024, writer::run, writer_.get(), 0, nullptr);
    if (!writer_->thread) writer_.reset(); // written as it comes, then
}

// What is still queued is dropped, so finish() must come first for it to be written.
console::~console() {
    if (the_screen == this) the_screen = nullptr;
    if (!writer_) return;
    // A writer still in WriteFile holds the output: the process ends with it.
    {
        std::lock_guard<std::mutex> lock(writer_->m);
        writer_->stopping = true;
    }
    SetEvent(writer_->wake);
    CancelSynchronousIo(writer_->thread);
    if (WaitForSingleObject(writer_->thread, 200) == WAIT_OBJECT_0) {
        CloseHandle(writer_->thread);
        CloseHandle(writer_->wake);
        CloseHandle(writer_->changed);
    } else {
        writer_.release(); // the thread may still use it
    }
}

// True once at most at_most bytes wait; false when the wait has ended (END or ALT+X typed,
// the window closed and stop_wait gone by) and what does not fit is to be dropped.
bool console::wait_until_queue(size_t at_most) {
    std::vector<wait_item> items;
    std::vector<HANDLE> handles;
    for (;;) {
        if (writer_->waiting() <= at_most) return true;
        vtime now = clock_.now();
        // The first round that sees the stop fixes the deadline; later rounds keep it.
        if (give_up_at_ == vpc::never && stop_event_kind()) give_up_at_ = now + stop_wait;
        if (dropping_ || (give_up_at_ != vpc::never && now >= give_up_at_)) {
            // Stays set, so that later output that does not fit is dropped without another wait.
            dropping_ = true;
            return false;
        }
        bool ending = give_up_at_ != vpc::never;
        items.clear();
        // Once the run is ending, keys are no longer read and the stop event is left out below: it
        // stays signalled and would end each wait at once.
        if (keys_ && !ending) keys_->add_waits(items);
        // The writer's event goes first, so WAIT_OBJECT_0 can only mean that one.
        handles.assign(1, writer_->changed);
        for (const wait_item& w : items)
            handles.push_back(reinterpret_cast<HANDLE>(w.id));
        if (!ending && stop_event()) handles.push_back(stop_event());
        // Rounded up so that the deadline has passed on waking: 2.5 ms left waits 3 ms.
        DWORD timeout = ending ? static_cast<DWORD>((give_up_at_ - now) / vpc::ms(1) + 1) : 100;
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                         timeout);
        if (r == WAIT_OBJECT_0) continue; // the writer took some
        if (!items.empty() && r != WAIT_TIMEOUT && r != WAIT_FAILED) {
            keys_->handle(items.data(), items.size(), clock_.now());
            if (keys_->ends_run()) dropping_ = true;
        }
    }
}

void console::put(const uint8_t* bytes, size_t n) {
    if (writer_) {
        if (!n) return;
        while (n) {
            size_t room = 0;
            {
                std::lock_guard<std::mutex> lock(writer_->m);
                if (writer_->failed) return; // output errors go unreported, as on DOS
                size_t q = writer_->queue.size();
                // With room for 100 bytes and 300 to go, 100 are queued now and 200 stay for later
                // rounds.
                room = q < queued ? std::min(n, queued - q) : 0;
                writer_->queue.append(reinterpret_cast<const char*>(bytes), room);
            }
            if (room) SetEvent(writer_->wake);
            bytes += room;
            n -= room;
            note_activity(clock_.now());
            // Waiting for one less than the bound guarantees that the next round can add at least
            // a byte.
            if (n && !wait_until_queue(queued - 1)) {
                // The wait has ended: what fits now goes, the rest is dropped.
                std::lock_guard<std::mutex> lock(writer_->m);
                size_t q = writer_->queue.size();
                if (q < queued)
                    writer_->queue.append(reinterpret_cast<const char*>(bytes),
                                          std::min(n, queued - q));
                SetEvent(writer_->wake);
                return;
            }
        }
        return;
    }
    // A console, or a file whose writer thread could not be made, is written directly and blocks
    // the caller.
    while (n) {
        DWORD done = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1 << 20));
        if (!WriteFile(out_, bytes, chunk, &done, nullptr) || !done)
            return; // output errors go unreported, as on DOS
        note_activity(clock_.now());
        bytes += done;
        n -= done;
    }
}

void console::finish() {
    flush();
    // Waiting for 0 covers the chunk being written too. The wait can still end early, as when END
    // is typed.
    if (writer_) wait_until_queue(0);
}

void console::write(const uint8_t* bytes, size_t n) {
    // The log gets the bytes at once, while the screen's may sit in held_ until 4096 have gathered
    // or flush() is called.
    if (log_) log_(bytes, n);
    if (!screen_) {
        put(bytes, n);
        return;
    }
    if (n) mid_line_ = bytes[n - 1] != '\n';
    held_.append(reinterpret_cast<const char*>(bytes), n);
    if (held_.size() >= 4096) flush();
}

void console::flush() {
    if (held_.empty()) return;
    put(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.clear();
}

void console::screen_clear() {
    if (!screen_) return;
    static const char clear[] = "\x1B[H\x1B[2J"; // cursor home, whole screen erased
    if (log_) log_(reinterpret_cast<const uint8_t*>(clear), sizeof clear - 1);
    mid_line_ = false;
    // The sequence joins the held text and so keeps its place in it. Without escape sequences that
    // text must go out first, or it would appear after the clearing.
    if (vt_) {
        held_ += clear;
        return;
    }
    flush();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info)) return;
    // The whole buffer is cleared, not only the visible window: 80 by 25 gives 2000 cells.
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done;
    COORD home{0, 0};
    FillConsoleOutputCharacterA(out_, ' ', cells, home, &done);
    FillConsoleOutputAttribute(out_, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(out_, home);
}

// ---- the keyboard ----

static keyboard* typed = nullptr;

keyboard* typed_on() {
    return typed;
}

keyboard::keyboard(HANDLE in, bool console) : in_(in), console_(console) {
    if (console_) {
        typed = this;
        return;
    }
    // data_ starts unset and room_ set, so that the reader begins reading at once.
    data_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    room_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    thread_ = CreateThread(nullptr, 64 * 1024, reader, this, 0, nullptr);
    if (!thread_) piped_end_ = true;
}

keyboard::~keyboard() {
    if (typed == this) typed = nullptr;
    // A reader still in ReadFile holds the input: the process ends with it.
    if (thread_) {
        CancelSynchronousIo(thread_);
        if (WaitForSingleObject(thread_, 200) == WAIT_OBJECT_0) {
            CloseHandle(thread_);
            CloseHandle(data_);
            CloseHandle(room_);
        }
    }
}

// A pipe or file cannot be waited on: a thread reads it, at most keys_held bytes ahead, and
// says through data_ that bytes (or the end) are there.
DWORD WINAPI keyboard::reader(void* arg) {
    auto* k = static_cast<keyboard*>(arg);
    for (;;) {
        WaitForSingleObject(k->room_, INFINITE);
        char buffer[256];
        DWORD n = 0;
        // Read outside the lock, or a pipe with nothing in it would block read_input.
        bool ok = ReadFile(k->in_, buffer, sizeof buffer, &n, nullptr);
        std::lock_guard<std::mutex> lock(k->m_);
        if (!ok || n == 0) {
            k->piped_end_ = true;
            SetEvent(k->data_);
            return 0;
        }
        k->piped_.append(buffer, n);
        // Checked after adding, so a read begun just below keys_held can end up to 255 bytes above
        // it.
        if (k->piped_.size() >= keys_held) ResetEvent(k->room_);
        SetEvent(k->data_);
    }
}

void keyboard::add_records(const INPUT_RECORD* records, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
        // Ctrl-Break is its event's (which gives 03h): its key record, where one comes too,
        // is not a second press.
        if (k.wVirtualKeyCode == VK_CANCEL) continue;
        std::string keys = dos_key_for_event(k);
        // A key held down may come as one record: a two-byte key with a count of 3 adds 6 bytes. A
        // count of 0 is taken as 1.
        for (WORD r = 0; r < std::max<WORD>(k.wRepeatCount, 1); ++r)
            ready_.insert(ready_.end(), keys.begin(), keys.end());
    }
}

void keyboard::read_input(vtime now) {
    if (int presses = take_ctrl_presses())
        ready_.insert(ready_.end(), static_cast<size_t>(presses), '\x03');
    if (console_) {
        while (ready_.size() < keys_held) {
            // ReadConsoleInputW blocks when no record waits, so the number is asked first.
            DWORD waiting = 0;
            if (!GetNumberOfConsoleInputEvents(in_, &waiting) || !waiting) break;
            INPUT_RECORD records[64];
            DWORD n = 0;
            if (!ReadConsoleInputW(in_, records, 64, &n) || !n) break;
            add_records(records, n);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_);
    // The inner min keeps the unsigned subtraction from wrapping when ready_ is already longer
    // than keys_held, as a batch of records or doubled NULs can make it.
    size_t take = std::min(piped_.size(), keys_held - std::min(keys_held, ready_.size()));
    for (size_t i = 0; i < take; ++i) {
        char c = piped_[i];
        if (c == 0) // NUL is Ctrl-@ (00h 03h), never a lone 00h
            ready_.insert(ready_.end(), {'\0', '\x03'});
        else
            ready_.push_back(static_cast<uint8_t>(c));
    }
    piped_.erase(0, take);
    if (piped_.size() < keys_held) SetEvent(room_);
    if (piped_.empty()) {
        ResetEvent(data_);
        // The end counts only once all the bytes read ahead have been moved to ready_, and its
        // time is set just once.
        if (piped_end_ && !ended_) {
            ended_ = true;
            ended_at_ = now;
        }
    }
}

bool keyboard::peek(vtime now, uint8_t& byte) {
    // When piped input has ended and nothing is left to take, the program is given one END key, at
    // the time end_due() sets.
    if (ready_.empty() && ended_ && !end_given_ && now >= end_due()) {
        end_given_ = true;
        ready_.insert(ready_.end(), vpc::key_end.begin(), vpc::key_end.end());
    }
    if (ready_.empty()) return false;
    byte = ready_.front();
    // Kept for take(), which is given no time of its own.
    peeked_at_ = now;
    return true;
}

static bool ends_the_run(uint8_t scan) {
    return scan == static_cast<uint8_t>(vpc::key_end[1]) ||
           scan == static_cast<uint8_t>(vpc::key_alt_x[1]);
}

void keyboard::take() {
    // Looked at on the leading 00h, while the scan code is still behind it. An END that peek()
    // supplied does not count as typed. ready_ must not be empty here, so a successful peek()
    // comes first.
    if (!end_given_ && ready_.size() >= 2 && ready_[0] == 0 && ends_the_run(ready_[1]))
        end_typed_ = true;
    ready_.pop_front();
    taken_at_ = peeked_at_;
}

vtime keyboard::end_due() const {
    // Counted from the latest of the input's end, the last key taken and the last output, so a
    // program still reading or printing is not ended.
    return std::max({ended_at_, taken_at_, last_activity()}) + quiet_end;
}

vtime keyboard::next_time() const {
    if (!ready_.empty()) return vpc::never;
    if (ended_ && !end_given_) return end_due();
    return vpc::never;
}

static const char* first_ending(const std::deque<uint8_t>& ready, bool ctrl_c) {
    for (size_t i = 0; i < ready.size(); ++i) {
        if (ctrl_c && ready[i] == static_cast<uint8_t>(vpc::key_ctrl_c[0])) return "Ctrl-C";
        // A 00h starts a two-byte key, whose second byte is skipped with it: the 00h 03h made from
        // a NUL never has its 03h compared with Ctrl-C. A 00h with nothing after it yet is passed
        // over.
        if (ready[i] || i + 1 == ready.size()) continue;
        uint8_t scan = ready[++i];
        if (scan == static_cast<uint8_t>(vpc::key_end[1])) return "END";
        if (scan == static_cast<uint8_t>(vpc::key_alt_x[1])) return "ALT+X";
    }
    return "";
}

bool keyboard::ends_run() const {
    // An empty name's first character is its terminator, which reads as false.
    return end_typed_ || *first_ending(ready_, false);
}

std::string keyboard::gives_up() const {
    return console_ ? first_ending(ready_, true) : "";
}

void keyboard::add_waits(std::vector<wait_item>& items) {
    if (ready_.size() >= keys_held) return; // what waits in the input can wait there too
    wait_item presses;
    presses.id = reinterpret_cast<intptr_t>(ctrl_press_event());
    presses.want = host::wait_read;
    if (presses.id) items.push_back(presses);
    // After the end of piped input only Ctrl-C presses can still wake the wait.
    if (ended_) return;
    wait_item w;
    // A console handle is signalled while it holds unread records; piped input is signalled
    // through data_ instead.
    w.id = reinterpret_cast<intptr_t>(console_ ? in_ : data_);
    w.want = host::wait_read;
    items.push_back(w);
}

void keyboard::handle(const wait_item*, size_t, vtime t) {
    // Which handle woke the wait does not matter, since read_input looks at both the presses and
    // the input.
    read_input(t);
}

} // namespace win
