// The virtual PC, for tests and for the Linux program: include this one header.
//
//   vpc::machine m;                                  // an AT, DOS, no serial cards yet
//   auto& peer = m.add_uart(0x3F8, 4, vpc::chip::ns16550a).connect_peer();
//   peer.send_at(vpc::ms(150), "hello");             // the far end talks
//   m.keys.push_at(vpc::ms(300), vpc::key_end);      // END typed at 300 ms
//   m.files.add("S.SET", "ATZ\r\n@P500\n");          // a script on the disk
//   vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "3F8", "4", "9600", "N", "8", "1"});
//   EXPECT_TRUE(r.returned()) << r << m.rec().tail();
//   m.rec().wire_bytes(0x3F8); m.rec().mcr_levels(0x3F8); m.console_bytes();
//   m.ivt(0x0C); m.pic_mask(0);
#pragma once

#include "platform/vpc/keys.h"
#include "platform/vpc/line.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/record.h"
#include "platform/vpc/run.h"
#include "platform/vpc/uart.h"
#include "platform/vpc/vtime.h"
