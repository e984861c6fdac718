// The met client: a met-and-tilt block for every met text, and a weather
// or tilt block for the sensor sentence it carries.
#include <cstring>
#include <new>
#include <string>

#include "blocks/clients.h"
#include "blocks/tilt_data.h"
#include "hostlib/host_blocks.h"
#include "sensors/met_sentences.h"

// The destructor is defined here, not in the header, which declares it without a body.
MetClient::~MetClient() = default;

// Null means either that the text was refused by ParseMetText or that memory ran out; otherwise
// the caller owns the new block.
MetTiltData* MetClient::MakeMetTiltData(const char* text, int week) {
    MetText t;
    if (!ParseMetText(text, week, t)) return nullptr;
    return new (std::nothrow) MetTiltData(t.time, CString(t.field2), CString(t.sentence));
}

// Only reads the given block and takes its time, so the caller still owns both that block and the
// one returned.
NotifyData* MetClient::MakeSensorBlock(MetTiltData* block) {
    if (!block) return nullptr;
    const CString sentence = block->GetMetText();
    const SensorReading r = ParseSensorSentence(sentence.GetString());
    const double time = block->RSec();
    switch (r.kind) {
        case SensorReading::kWeather:
            return new (std::nothrow) WeatherData(time, r.temperature, r.humidity, r.pressure);
        case SensorReading::kTilt:
            return new (std::nothrow) TiltData(time, r.east_west, r.north_south);
        default:
            return nullptr;
    }
}

bool MetClient::Send(Object_Server& server, CL_Mesg message) {
    // The lambdas may capture by reference because Route calls them before it returns.
    return Route(
        server, message,
        [&] {
            auto* typed = dynamic_cast<Met_Server*>(&server);
            Met_Data* m = typed ? typed->getMet() : nullptr;
            // Data ready without a record still counts as handled, and there is nothing to free.
            if (!m) return true;
            // The record's text need not end inside it: read no further.
            const std::string text(m->text, strnlen(m->text, sizeof m->text));
            if (MetTiltData* b1 = MakeMetTiltData(text.c_str(), m->week)) {
                // The sensor block must be made before b1 is posted, since afterwards b1 belongs
                // to the window or has been released.
                NotifyData* b2 = MakeSensorBlock(b1);
                PostOrRelease(b1);
                bool posted = false;
                if (b2) {
                    if (auto* weather = dynamic_cast<WeatherData*>(b2)) posted = Post(weather);
                    if (!posted)
                        if (auto* tilt = dynamic_cast<TiltData*>(b2)) posted = Post(tilt);
                    // A sensor block that was not posted still belongs here and has to be deleted.
                    if (!posted) b2->Delete();
                }
            }
            // The text was copied and the week read earlier, so the record can go back to the
            // server now.
            typed->Free_Met(m);
            return true;
        },
        [&] { return Met_Client::Send(server, message); });
}
