#pragma once
// The host's time server, as decoders see it: it can tell the current GPS
// week (for a live receiver from the system clock; a replay may know none).

class ATimeServer {
public:
    virtual ~ATimeServer() = default;
    // True with the week when the server knows it.
    virtual bool GetCurrentGpsWeek(int& week) = 0;
};
