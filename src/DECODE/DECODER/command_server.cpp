/*
 * Turns command texts into bytes for the receiver and gives the command interface its shared
 * defaults. SendString formats a text, translates its escapes and puts the bytes into the command
 * stream, whose Work hands them on. The line speed is read and set through the byte client
 * connected to that same stream, so without a client there is no speed to work with.
 */
#include "DECODE/DECODER/command_server.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

Command_Server::Command_Server(const char* const name, long size)
    : Object(name), Client_Server(name), String_Byte_Server(name, size, nullptr) {}

// The leading :: picks the platform's function over this two-argument method. The int is ignored.
void Command_Server::Sleep(unsigned long ms, int) const { ::Sleep(ms); }

// Each request is made even when an earlier one failed, with 100 ms between them; the result is
// true only if the three succeeded.
bool Command_Server::Get_OrgFileData() {
    const bool utc = Get_UTC_IONO();
    Sleep(100, 0);
    const bool eph = Get_Ephemeris();
    Sleep(100, 0);
    const bool alm = Get_Almanac();
    return utc && eph && alm;
}

bool Command_Server::Set_Speed(unsigned long speed) {
    Byte_Client* line = String_Byte_Server::Get_Client();
    return line ? line->Set_Speed(speed) : false;
}

unsigned long Command_Server::Get_Speed() {
    Byte_Client* line = String_Byte_Server::Get_Client();
    return line ? line->Get_Speed() : 0;
}

bool Command_Server::IsInheritedFrom(const char* name) const {
    return (name && std::strcmp(name, ClassName()) == 0) ||
           String_Byte_Server::IsInheritedFrom(name);
}

bool Command_Server::IsValid() const { return String_Byte_Server::IsValid(); }

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool Command_Server::SendString(const char* const format, ...) {
    if (!format) return false;
    char text[2052];
    va_list args;
    va_start(args, format);
    // Formatting comes before the escapes, so a # or $ inside an argument is translated too.
    // Output beyond 2048 characters is cut without an error.
    const int n = std::vsnprintf(text, 2049, format, args);
    va_end(args);
    if (n < 0) return false;
    const std::size_t len = std::strlen(text);

    String_Byte_Server& out = *this;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '#') {
            if (!out.Put(static_cast<unsigned char>(0x0A))) return false;
        } else if (c == '~') {
            if (!out.Put(static_cast<unsigned char>(0x0D))) return false;
        } else if (c == '$' || c == '&') {
            // Bytes put so far are handed on before the wait: "A$B" sends A, pauses a second, then
            // goes on with B.
            if (!out.Work()) return false;
            Sleep(1000, 0);
        } else if (c == '\\' && i + 1 < len) {
            const char e = text[i + 1];
            if (e == '#' || e == '$' || e == '&' || e == '~' || e == '\\') {
                if (!out.Put(e)) return false;
                ++i;
            } else if (e == 'n') {
                if (!out.Put(static_cast<unsigned char>(0x0A))) return false;
                ++i;
            } else if (e == 'r') {
                if (!out.Put(static_cast<unsigned char>(0x0D))) return false;
                ++i;
            } else if (e == 'x' || e == 'X') {
                // Every following hex digit shifts in; only the low byte counts.
                unsigned value = 0;
                // "\x41F" builds 0x41F and writes its low byte, 0x1F. A text ending in "\x" writes
                // a zero byte.
                std::size_t j = i + 2;
                while (j < len && HexValue(text[j]) >= 0) {
                    value = value * 16 + static_cast<unsigned>(HexValue(text[j]));
                    ++j;
                }
                if (j == i + 2 && j < len) {
                    // No digit: the character after the x is written by the
                    // escape and then read again as ordinary text.
                    if (!out.Put(text[j])) return false;
                    i = j - 1;
                } else {
                    if (!out.Put(static_cast<unsigned char>(value & 0xFF))) return false;
                    i = j - 1;
                }
            } else {
                // An unknown escape keeps its backslash, and the next character is then read as
                // ordinary text.
                if (!out.Put('\\')) return false;
            }
        } else {
            if (!out.Put(c)) return false;
        }
    }
    return out.Work();
}
