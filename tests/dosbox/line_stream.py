"""What a DOSBox serial port sent its TCP peer (transparent:0), read back as events.

The stream holds data bytes and in-band records: FF FF is a data byte FFh, FF s is the
state of the port's outputs, s bit 0 = RTS, bit 1 = DTR, bit 2 = break. Each event keeps
the time its last byte reached the peer (SerialPeer.arrivals()).

    events = line_stream.decode(peer.arrivals())
    run = line_stream.after_port_up(events)        # from the program's own set-up on
    line_stream.data(run), line_stream.records(run)
"""

RTS = 0x01
DTR = 0x02
BREAK = 0x04
PORT_UP = DTR | RTS  # the program's set-up asserts both (MCR 0Bh)


class Event:
    def __init__(self, time, kind, value):
        self.time = time    # the peer's monotonic clock, seconds
        self.kind = kind    # "data" or "record"
        self.value = value  # the data byte, or the record's state byte

    def __repr__(self):
        return f"{self.kind}:{self.value:02X}@{self.time:.3f}"


def decode(arrivals):
    """[(time, bytes)] to [Event]; an FF split from its second byte counts at the second."""
    events = []
    escape = False
    for time, chunk in arrivals:
        for byte in chunk:
            if escape:
                escape = False
                events.append(Event(time, "data" if byte == 0xFF else "record", byte))
            elif byte == 0xFF:
                escape = True
            else:
                events.append(Event(time, "data", byte))
    return events


def after_port_up(events):
    """The events from the program's port set-up on: DOSBox sends all-off records of its
    own when it connects, and the set-up is the first DTR+RTS record after one of them.
    Gives None when the set-up record never came."""
    seen_off = False
    for i, event in enumerate(events):
        if event.kind != "record":
            continue
        if event.value & (DTR | RTS) == 0:
            seen_off = True
        elif seen_off and event.value & (DTR | RTS) == PORT_UP:
            return events[i:]
    return None


def data(events):
    return bytes(e.value for e in events if e.kind == "data")


def records(events):
    """The state bytes of the records, in order."""
    return [e.value for e in events if e.kind == "record"]


def first_data_at(events, pattern, start=0):
    """Index of the event that begins the first occurrence of the data bytes pattern,
    counted among all events from start; None when it is not there."""
    indexes = [i for i in range(start, len(events)) if events[i].kind == "data"]
    values = bytes(events[i].value for i in indexes)
    at = values.find(pattern)
    return None if at < 0 else indexes[at]


def describe(events):
    """A readable dump: runs of data as bytes, records as [DTR RTS] states, times in ms
    from the first event."""
    if not events:
        return "(nothing)"
    t0 = events[0].time
    parts, run = [], bytearray()
    for e in events:
        if e.kind == "data":
            run.append(e.value)
            continue
        if run:
            parts.append(repr(bytes(run)))
            run = bytearray()
        names = [n for bit, n in ((DTR, "DTR"), (RTS, "RTS"), (BREAK, "BRK")) if e.value & bit]
        parts.append(f"[{' '.join(names) or 'off'} @{(e.time - t0) * 1000:.0f}ms]")
    if run:
        parts.append(repr(bytes(run)))
    return " ".join(parts)
