// Running the program (or a test's own small program) on a machine.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vpc {

class machine;

// How a run ended.
enum class ending {
    returned,       // the entry operation returned its status
    ctrl_c,         // DOS's own int 23h handler ended the program
    time_limit,     // virtual time ran out
    call_limit,     // too many primitive calls
    wild_jump,      // an interrupt went through a vector that leads to no code
    host_stop,      // what stands behind the machine gave up (a line that cannot be opened)
    critical_abort, // DOS ended the program on Abort at its critical-error prompt
};
inline const char* ending_name(ending how) {
    switch (how) {
    case ending::returned:
        return "returned";
    case ending::ctrl_c:
        return "ended by DOS's Ctrl-C handler";
    case ending::time_limit:
        return "stopped at the time limit";
    case ending::call_limit:
        return "stopped at the call limit";
    case ending::wild_jump:
        return "jumped through a vector to nowhere";
    case ending::host_stop:
        return "stopped by the host";
    case ending::critical_abort:
        return "ended by Abort at DOS's critical-error prompt";
    }
    return "?";
}

// The machine the primitives work on (machine_scope sets it); every primitive asks.
inline machine* the_machine = nullptr;
inline machine* current_machine() {
    return the_machine;
}
// Makes a machine current for a scope (vpc::run does it for a run).
class machine_scope {
  public:
    explicit machine_scope(machine& m) : previous_(the_machine) { the_machine = &m; }
    ~machine_scope() { the_machine = previous_; }
    machine_scope(const machine_scope&) = delete;
    machine_scope& operator=(const machine_scope&) = delete;

  private:
    machine* previous_;
};

// Thrown through the program's code to end a run; vpc::run catches it.
class run_stop : public std::runtime_error {
  public:
    run_stop(ending how, const std::string& why) : std::runtime_error(why), how(how) {}
    ending how;
};

struct run_result {
    ending how = ending::returned;
    int16_t status = 0; // the entry operation's result (DOS keeps its low 8 bits)
    std::string why;    // for a run that did not return
    bool returned() const { return how == ending::returned; }
};
std::ostream& operator<<(std::ostream& os, const run_result& r);

// One run of linea as DOS starts a .COM: the machine current, every static variable of
// the program zero, program_run(argc, argv) (buffering chosen, linea_main, output
// flushed, files closed), then DOS's own clean-up (files closed, vectors 22h-24h back from
// the PSP). argv[0] is the program's path as DOS gives it ("C:\\LINEA.COM").
// More than dos_max_words words after entry 0 are cut to that many plus one.
run_result run(machine& m, const std::vector<std::string>& argv);
const size_t dos_max_words = 64;

// After a run stopped from outside (a signal on the host): writes out the standard output
// the program still holds in its buffer, as its own end would have.
void finish_output(machine& m);

// The same frame around a test's own code instead of the program's entry.
run_result run_code(machine& m, const std::function<int16_t()>& body);

// Zeroes the static data of the program (app/, com/ and the shared platform code).
void zero_program_statics();
// Whether an address lies in that static data.
bool in_program_statics(const volatile void* p);
size_t program_statics_size();

} // namespace vpc
