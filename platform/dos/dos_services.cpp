// The DOS services under the shared platform code, and the DOS primitives of platform/pc.h:
// standard output, files, interrupt vectors and the keyboard, all through int 21h.
#include "platform/dos_services.h"
#include "platform/pc.h"

void dos_write_stdout(const uint8_t* bytes, uint16_t n) {
    uint16_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"(1), "c"(n), "d"(bytes) : "memory", "cc");
}

// IOCTL 4400h: the device information word of a handle, 0 when DOS refuses the call.
enum : uint16_t {
    info_console_input = 0x01,
    info_device = 0x80, // a character device, not a file
};

static uint16_t handle_info(uint16_t handle) {
    uint16_t ax = 0x4400;
    uint16_t info = 0;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=d"(info), "=@ccc"(failed) : "b"(handle) : "cc");
    return failed ? 0 : info;
}

bool dos_stdout_is_device() {
    return handle_info(1) & info_device;
}

int16_t dos_open_read(const char* path) {
    uint16_t ax = 0x3D00; // read-only, compatibility sharing
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(path) : "memory");
    if (failed) return -1;
    // DOS opens a device by its name (NUL, CON, AUX, in any folder) as it opens a file, but
    // a device is no file to read to its end: NUL gives bytes for ever, CON waits for a line.
    int16_t handle = static_cast<int16_t>(ax);
    if (handle_info(ax) & info_device) {
        dos_close(handle);
        return -1;
    }
    return handle;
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
    const uint16_t console_input = info_device | info_console_input;
    keyboard_is_console = (handle_info(0) & console_input) == console_input;
}

// The BIOS data area at segment 40h: the keyboard buffer's head and tail (offsets of the
// next key and of the next free slot), the buffer's first and past-the-end offsets, and
// the break flag whose bit 7 the BIOS sets on Ctrl-Break. ES is saved around each access:
// the break handler comes here too, and the code it interrupted keeps its segments.
enum : uint16_t {
    bda_break_flag = 0x71,
    bda_keyboard_head = 0x1A,
    bda_keyboard_tail = 0x1C,
    bda_keyboard_start = 0x80,
    bda_keyboard_end = 0x82,
};
const uint8_t bda_break_pressed = 0x80;

static uint16_t bda_word(uint16_t offset) {
    uint16_t value;
    asm volatile("pushw %%es\n\t"
                 "pushw $0x40\n\t"
                 "popw %%es\n\t"
                 "movw %%es:(%1), %0\n\t"
                 "popw %%es"
                 : "=r"(value)
                 : "b"(offset)
                 : "memory");
    return value;
}

static void bda_set_word(uint16_t offset, uint16_t value) {
    asm volatile("pushw %%es\n\t"
                 "pushw $0x40\n\t"
                 "popw %%es\n\t"
                 "movw %1, %%es:(%0)\n\t"
                 "popw %%es"
                 :
                 : "b"(offset), "r"(value)
                 : "memory");
}

// A Ctrl-Break reaches int 1Bh, whose handler is the program's own while the port is open
// (it sends 03h), and the BIOS leaves two marks of it besides: a 0000h word in the keyboard
// buffer and bit 7 of the break flag. FreeDOS takes them, at its next look for a break,
// for a Ctrl-C of its own: it echoes ^C and raises int 23h, a second 03h for one press.
// The marks of a press already answered are taken here: by the break handler (SeaBIOS
// leaves both before it raises int 1Bh) and by the keyboard check (the IBM BIOS puts the
// word in after int 1Bh returns). A Ctrl-C (2E03h in the buffer) is left to DOS. Gives
// whether a key is left in the buffer.
static bool take_break_marks() {
    uint16_t flags = interrupts_save_off();
    uint16_t head = bda_word(bda_keyboard_head);
    uint16_t tail = bda_word(bda_keyboard_tail);
    if (head != tail && bda_word(head) == 0) {
        head = static_cast<uint16_t>(head + 2);
        if (head >= bda_word(bda_keyboard_end)) head = bda_word(bda_keyboard_start);
        bda_set_word(bda_keyboard_head, head);
    }
    asm volatile("pushw %%es\n\t"
                 "pushw $0x40\n\t"
                 "popw %%es\n\t"
                 "andb %0, %%es:(%1)\n\t"
                 "popw %%es"
                 :
                 : "i"(static_cast<uint8_t>(~bda_break_pressed)), "b"(bda_break_flag)
                 : "memory", "cc");
    interrupts_restore(flags);
    return head != tail;
}

void keyboard_break_answered() {
    take_break_marks();
}

bool key_ready() {
    // With the keyboard as standard input, a key can only be waiting once the BIOS has put
    // one into its keyboard buffer: two memory reads say so without a DOS call.
    if (keyboard_is_console && !take_break_marks()) return false;
    uint16_t ax = 0x0B00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return (ax & 0xFF) != 0;
}

uint8_t key_read() {
    uint16_t ax = 0x0700;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return static_cast<uint8_t>(ax);
}
