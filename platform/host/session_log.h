// The session log, as every host keeps it.
#pragma once

#include <memory>
#include <string>

#include "platform/host/session_file.h"
#include "platform/host/wait.h"

namespace host {

// LINEA_LOG=PATH: a copy of what the program writes to its screen, byte for byte as standard
// output gets it, appended to PATH (as picocom's --logfile). It goes out as the session runs
// (a live file of the host's loop) and at the end.
class session_log : public live_file {
  public:
    explicit session_log(std::unique_ptr<session_file> file) : file_(std::move(file)) {}
    void add(const uint8_t* bytes, size_t n);
    bool holding() const override { return file_->ok() && !file_->buffer().empty(); }
    void write_out() override { file_->write_out(); }
    void close() { file_->close(); }

  private:
    std::unique_ptr<session_file> file_;
};

// The log for LINEA_LOG's value, opened at once; null with a message when it cannot be.
std::unique_ptr<session_log> open_log(const std::string& path, std::string& error);

} // namespace host
