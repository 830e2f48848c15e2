// The virtual PC, for tests and for the Linux program: include this one header, link the
// target `vpc` (it brings the program, libprogram.a, and the linker script that lets each
// run start with the program's statics zero).
//
//   vpc::machine m;                                   // an AT with DOS, no serial cards
//   vpc::scripted_peer& peer =
//       m.add_uart(0x3F8, 4, vpc::chip::ns16550a).connect_peer(); // a card and its far end
//   peer.send_at(vpc::ms(150), "hello");              // bytes the far end sends at 150 ms
//   m.keys.push_at(vpc::ms(300), vpc::key_end);       // END typed at 300 ms
//   m.files.add("S.SET", "ATZ\r\n@P500\r\n");         // a file on the disk
//   m.ctrl_break_at(vpc::ms(200));                    // Ctrl-Break (IRQ 1, then int 1Bh)
//   m.before_port(0x3FC, vpc::access::write, [](vpc::machine& pc) { pc.ctrl_break(); });
//   vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "3F8", "4", "9600", "N", "8", "1"});
//   EXPECT_TRUE(r.returned()) << r << m.rec().tail();
//   EXPECT_EQ(r.status, 0);
//   m.rec().wire_bytes(0x3F8);   peer.heard();        // what went out, with times and format
//   m.rec().mcr_levels(0x3F8);   peer.levels();       // DTR/RTS over time
//   m.console_bytes();           m.rec().console;     // standard output, and its DOS writes
//   m.rec().ports;  m.rec().interrupts;  m.rec().vector_writes;  m.rec().screen_clears;
//   m.ivt(0x0C);  m.vector_is_system(0x1B);  m.handler_at(m.ivt(0x0C)) == com_rx_isr;
//   m.pic_mask(0);  m.pic(1).isr();  m.uart_at(0x3F8).lcr();
//
// Code of a test's own can run in the same frame as the program (statics zeroed, limits,
// DOS's clean-up) with vpc::run_code(m, [] { ...; return status; }), or call the
// primitives directly under a vpc::machine_scope.
//
// Time is virtual (vtime, nanoseconds): nothing waits for the host, and a run stops at
// m.limit.time of virtual time or m.limit.calls primitive calls (ending::time_limit,
// ending::call_limit), so no test can hang on the machine.
#pragma once

#include "platform/vpc/keyboard.h"
#include "platform/vpc/line.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/record.h"
#include "platform/vpc/run.h"
#include "platform/vpc/trace.h"
#include "platform/vpc/uart.h"
#include "platform/vpc/vtime.h"
