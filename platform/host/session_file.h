// A file the host writes while the session runs (the line trace, the session log): written
// in large blocks, without blocking. A write that fails, or a reader (of a FIFO) that stops
// taking the file, is said once on standard error; the file stops there and the session
// goes on.
#pragma once

#include <memory>
#include <string>

namespace host {

class session_file {
  public:
    // `setting` and `what` name the file in the messages: "LINEA_TRACE", "the trace".
    session_file(int fd, std::string path, std::string setting, std::string what);
    ~session_file();
    session_file(const session_file&) = delete;
    session_file& operator=(const session_file&) = delete;
    std::string& buffer() { return buffer_; }
    void write_out();               // the buffer to the file
    void close();                   // written out and closed
    bool ok() const { return ok_; } // false once anything failed

    static const size_t block_size = 64 * 1024;

  private:
    void stop(const std::string& why);
    int fd_;
    std::string path_, setting_, what_;
    std::string buffer_;
    bool ok_ = true;
};

// The file a setting names, opened for writing before the session starts (truncated, or
// appended to), so that a path that cannot be written ends the run before anything is
// written on standard output. Null with a message when it cannot be.
enum class file_start { truncate, append };
std::unique_ptr<session_file> open_session_file(const std::string& path, const char* setting,
                                                const char* what, file_start how,
                                                std::string& error);

} // namespace host
