// Read-only, untranslated files through a 512-byte buffer. Shared by both platforms.
#include "platform/dos_services.h"
#include "platform/pc.h"

struct pc_file {
    int16_t handle;
    bool in_use;
    bool ended; // after the end or an error every read gives -1
    uint16_t next;
    uint16_t filled;
    uint8_t buffer[512];
};

// linea reads one script at a time, so there is one file. Its buffer lies in the program's
// only segment (a tiny-model .COM has 64 KB for code, data and stack): a second one would
// take 512 bytes from the stack for nothing.
static pc_file the_file;

pc_file* file_open_read(const char* path) {
    pc_file* f = &the_file;
    if (f->in_use) return nullptr;
    int16_t handle = dos_open_read(path);
    if (handle < 0) return nullptr;
    f->handle = handle;
    f->in_use = true;
    f->ended = false;
    f->next = 0;
    f->filled = 0;
    return f;
}

int16_t file_peek_byte(pc_file* f) {
    if (!f || f->ended) return -1;
    if (f->next == f->filled) {
        int16_t got = dos_read(f->handle, f->buffer, sizeof f->buffer);
        if (got <= 0) {
            f->ended = true;
            return -1;
        }
        f->next = 0;
        f->filled = static_cast<uint16_t>(got);
    }
    return f->buffer[f->next];
}

int16_t file_get_byte(pc_file* f) {
    int16_t c = file_peek_byte(f);
    if (c >= 0) ++f->next;
    return c;
}

void file_close(pc_file* f) {
    if (!f || !f->in_use) return;
    dos_close(f->handle);
    f->in_use = false;
}

void files_close_all() {
    file_close(&the_file);
}
