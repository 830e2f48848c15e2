/*
 * Collects output bytes in the file's buffer and writes them out once 64 KiB have gathered; a
 * smaller rest waits for write_out() or close().
 */
#include "platform/host/session_log.h"

namespace host {

void session_log::add(const uint8_t* bytes, size_t n) {
    // After a failure nothing more is buffered, so the buffer stops growing.
    if (!file_->ok()) return;
    file_->buffer().append(reinterpret_cast<const char*>(bytes), n);
    if (file_->buffer().size() >= session_file::block_size) file_->write_out();
}

std::unique_ptr<session_log> open_log(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "LINEA_LOG is empty: it names the file the session is logged to";
        return nullptr;
    }
    auto file = open_session_file(path, "LINEA_LOG", "the log", file_start::append, error);
    // On null, open_session_file has already set the message.
    return file ? std::make_unique<session_log>(std::move(file)) : nullptr;
}

} // namespace host
