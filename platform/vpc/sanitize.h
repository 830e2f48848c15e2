// Code the model's hot paths call out of line. In the sanitizer build a function with a
// local whose address is taken (a string, an exception's text, a struct passed by
// reference) gets a guarded stack frame, paid at every call, and a call through a class
// with virtual functions has its dynamic type checked. Each path that every access, every
// event or every primitive passes (uart::write, at_bus's decode, the machine's in and out, the
// cards' advance) keeps such work in a function marked LINEA_OUT_OF_LINE and calls nothing
// virtual but the far end (the board the parts and the CPU work on has no virtual
// function), so that the common case keeps no frame at all.
#pragma once

#define LINEA_OUT_OF_LINE [[gnu::noinline]]
#define LINEA_COLD [[noreturn, gnu::noinline, gnu::cold]]
