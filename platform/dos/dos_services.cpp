// The DOS services under the shared platform code, and the DOS primitives of platform/pc.h:
// standard output, files, interrupt vectors and the keyboard, all through int 21h.
#include "platform/dos_services.h"
#include "platform/pc.h"

void dos_write_stdout(const uint8_t* bytes, uint16_t n) {
    uint16_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"(1), "c"(n), "d"(bytes) : "memory", "cc");
}

bool dos_stdout_is_device() {
    uint16_t ax = 0x4400;
    uint16_t info = 0;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=d"(info), "=@ccc"(failed) : "b"(1) : "cc");
    return !failed && (info & 0x80);
}

int16_t dos_open_read(const char* path) {
    uint16_t ax = 0x3D00; // read-only, compatibility sharing
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(path) : "memory");
    return failed ? -1 : static_cast<int16_t>(ax);
}

int16_t dos_read(int16_t handle, uint8_t* buffer, uint16_t n) {
    uint16_t ax = 0x3F00;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(n), "d"(buffer)
                 : "memory");
    return failed ? -1 : static_cast<int16_t>(ax);
}

void dos_close(int16_t handle) {
    uint16_t ax = 0x3E00;
    asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc");
}

far_address vector_get(uint8_t n) {
    far_address v;
    uint16_t ax = static_cast<uint16_t>(0x3500 | n);
    // Function 35h answers in ES:BX; ES goes back to the program's segment at once.
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %1\n\t"
                 "popw %%es"
                 : "+a"(ax), "=c"(v.segment), "=b"(v.offset)
                 :
                 : "cc");
    return v;
}

void vector_set(uint8_t n, far_address handler) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | n);
    // Function 25h takes the handler in DS:DX.
    asm volatile("pushw %%ds\n\t"
                 "movw %2, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax)
                 : "d"(handler.offset), "r"(handler.segment)
                 : "memory", "cc");
}

void ivt_write(uint8_t n, far_address handler) {
    // Segment word first: until the offset word follows, the vector points nowhere useful,
    // which is why interrupts are off here.
    asm volatile("pushw %%es\n\t"
                 "xorw %%ax, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "movw %1, %%es:2(%%bx)\n\t"
                 "movw %2, %%es:(%%bx)\n\t"
                 "popw %%es"
                 :
                 : "b"(static_cast<uint16_t>(n * 4)), "r"(handler.segment), "r"(handler.offset)
                 : "ax", "memory");
}

// Whether standard input is the console device (IOCTL 4400h on handle 0: device, console
// input). Then a key can only be waiting once the BIOS has put one into its keyboard buffer,
// and two memory reads say so without a DOS call; DOS is asked only then, so Ctrl-C still
// reaches it and its break handling.
static bool keyboard_is_console;

void keyboard_setup() {
    uint16_t ax = 0x4400;
    uint16_t info = 0;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=d"(info), "=@ccc"(failed) : "b"(0) : "cc");
    keyboard_is_console = !failed && (info & 0x81) == 0x81;
}

bool key_ready() {
    if (keyboard_is_console) {
        // The BIOS keyboard buffer's head and tail words, 0040:001Ah and 0040:001Ch: equal
        // when it is empty. FS is the program's to use; nothing else here relies on it.
        uint16_t head, tail;
        asm volatile("movw $0x40, %0\n\t"
                     "movw %0, %%fs\n\t"
                     "movw %%fs:0x1a, %0\n\t"
                     "movw %%fs:0x1c, %1"
                     : "=&r"(head), "=r"(tail)
                     :
                     : "memory");
        if (head == tail) return false;
    }
    uint16_t ax = 0x0B00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return (ax & 0xFF) != 0;
}

uint8_t key_read() {
    uint16_t ax = 0x0700;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return static_cast<uint8_t>(ax);
}
