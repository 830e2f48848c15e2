#include "platform/vpc/run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos_services.h"
#include "platform/vpc/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define LINEA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LINEA_ADDRESS_SANITIZER 1
#endif
#endif
#if LINEA_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

// Placed by program_state.ld around the .bss of libprogram.a.
extern "C" char __linea_bss_start[];
extern "C" char __linea_bss_end[];

namespace vpc {

void zero_program_statics() {
#if LINEA_ADDRESS_SANITIZER
    // AddressSanitizer keeps guard zones between the globals, and writing into one is a
    // fault it reports: only the variables themselves are zeroed. The zones stay where they
    // are for the life of the process: they are looked for once, not at every run.
    struct span {
        char* start;
        size_t size;
    };
    static const std::vector<span> variables = [] {
        std::vector<span> found;
        char* p = __linea_bss_start;
        char* end = __linea_bss_end;
        while (p < end) {
            char* guard =
                static_cast<char*>(__asan_region_is_poisoned(p, static_cast<size_t>(end - p)));
            char* stop = guard ? guard : end;
            if (stop > p) found.push_back({p, static_cast<size_t>(stop - p)});
            p = stop;
            while (p < end && __asan_address_is_poisoned(p))
                ++p;
        }
        return found;
    }();
    for (const span& v : variables)
        std::memset(v.start, 0, v.size);
#else
    std::memset(__linea_bss_start, 0, static_cast<size_t>(__linea_bss_end - __linea_bss_start));
#endif
}

bool in_program_statics(const volatile void* p) {
    const volatile char* c = static_cast<const volatile char*>(p);
    return c >= __linea_bss_start && c < __linea_bss_end;
}

size_t program_statics_size() {
    return static_cast<size_t>(__linea_bss_end - __linea_bss_start);
}

std::ostream& operator<<(std::ostream& os, const run_result& r) {
    os << ending_name(r.how);
    if (r.returned()) os << " status " << r.status;
    if (!r.why.empty()) os << " (" << r.why << ")";
    return os;
}

// `program`: nothing but the program (and the hooks) touches the machine during the run.
static run_result run_body(machine& m, const std::function<int16_t()>& body, bool program) {
    machine_scope scope(m);
    run_result r;
    m.begin_run(program);
    zero_program_statics();
    try {
        r.status = body();
    } catch (const run_stop& stop) {
        r.how = stop.how;
        r.why = stop.what();
    }
    m.end_run(r.how);
    return r;
}

run_result run_code(machine& m, const std::function<int16_t()>& body) {
    return run_body(m, body, false);
}

void finish_output(machine& m) {
    machine_scope scope(m);
    try {
        console_flush();
    } catch (const run_stop&) {
        // what stands behind the machine is gone: nothing more can be written
    }
}

run_result run(machine& m, const std::vector<std::string>& argv) {
    // The argument strings live in the program's memory for the whole run, one block for all
    // of them: each starts on an 8-byte boundary and is followed by a guard of 8 bytes or
    // more, which AddressSanitizer is told is off limits (a read past a string's end is a
    // fault it reports, as past a block of its own).
    constexpr size_t guard = 8;
    auto slot = [](const std::string& a) { return (a.size() + 1 + guard + 7) / 8 * 8; };
    size_t size = 0;
    for (const auto& a : argv)
        size += slot(a);
    std::unique_ptr<char[]> text(new char[size ? size : 1]());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    char* s = text.get();
    for (const auto& a : argv) {
        std::memcpy(s, a.c_str(), a.size() + 1);
        pointers.push_back(s);
#if LINEA_ADDRESS_SANITIZER
        __asan_poison_memory_region(s + a.size() + 1, slot(a) - a.size() - 1);
#endif
        s += slot(a);
    }
    pointers.push_back(nullptr);
    // DOS's command tail holds at most 127 bytes, so at most 64 words: a longer vector is
    // one DOS could never give, and the program sees its first 65 entries (a count it
    // refuses) instead of a count that wrapped in 16 bits.
    const size_t most = 1 + dos_max_words;
    int16_t argc = static_cast<int16_t>(std::min(argv.size(), most));
    pointers[static_cast<size_t>(argc)] = nullptr;
    // (The guards need no clearing: the allocator takes the block back whatever its state.)
    return run_body(
        m, [&] { return program_run(argc, pointers.data()); }, true);
}

} // namespace vpc
