/*
 * Passes the host's station requests on to the Quevlan decoder of one decoder instance. Receiver()
 * asks the instance for its decoder on each call, so no pointer is kept here that a disconnect
 * could leave dangling. Without a decoder the request answers false; otherwise the decoder's own
 * result goes back to the host.
 */
#include "plugin/quevlan_station.h"

#include <string>

#include "DECODE/QUEVLAN/quevlan.h"

// Every instance of this module decodes for a Quevlan receiver.
Quevlan* QuevlanStation::Receiver() const { return static_cast<Quevlan*>(instance_.GetDecoder()); }

bool QuevlanStation::SetLineSpeed(unsigned long speed) {
    Quevlan* q = Receiver();
    return q && q->Set_Speed(speed);
}

bool QuevlanStation::FindLineSpeed(Byte_Server* input, unsigned long speed) {
    Quevlan* q = Receiver();
    // The decoder's search takes the speed as unsigned; a speed beyond it is
    // none the receiver has.
    if (!q || !input || speed == 0 || speed > 0xFFFFFFFFUL) return false;
    // The cast loses nothing, because the range was checked above: 115200 passes unchanged, while
    // 4294967296 would have wrapped to 0 and so is refused.
    return q->Init(*input, static_cast<unsigned>(speed));
}

bool QuevlanStation::SetReferencePosition(double x, double y, double z, const char* name, const char* description) {
    Quevlan* q = Receiver();
    if (!q) return false;
    // The decoder takes writable texts; it only reads them.
    std::string text1 = name ? name : "";
    // A null text becomes an empty one. Both copies are locals and end with this call, so the
    // decoder may use the pointers only while Set_Pos runs.
    std::string text2 = description ? description : "";
    return q->Set_Pos(x, y, z, text1.data(), text2.data());
}

bool QuevlanStation::SetAntennaHeight(double metres) {
    Quevlan* q = Receiver();
    return q && q->SetAntennaHt(metres);
}

bool QuevlanStation::SetAntennaType(unsigned char code) {
    Quevlan* q = Receiver();
    return q && q->SetAntennaType(code);
}

bool QuevlanStation::SetAntennaSerial(const char* serial) {
    Quevlan* q = Receiver();
    // A null serial is refused here, unlike the null texts in SetReferencePosition; an empty one
    // still reaches the decoder.
    return q && serial && q->RTCM_SetAntennaSerial(serial);
}

bool QuevlanStation::SetRtcmText(const char* text) {
    Quevlan* q = Receiver();
    return q && text && q->RTCM_SetMesg16(text);
}

bool QuevlanStation::SetRtcmOutput(unsigned station, unsigned char version) {
    Quevlan* q = Receiver();
    return q && q->RTCM_SetDefaultOutput(station, version);
}

bool QuevlanStation::SetRtcmStation(unsigned station) {
    Quevlan* q = Receiver();
    return q && q->RTCM_Set_ID(station);
}

bool QuevlanStation::EnableRtcmMessage(int type, unsigned rate) {
    Quevlan* q = Receiver();
    return q && q->RTCM_EnableMesg(type, rate);
}

bool QuevlanStation::StartRtcm(unsigned port) {
    Quevlan* q = Receiver();
    return q && q->RTCM_Start(port);
}

bool QuevlanStation::SetCmrParameters(unsigned char station, unsigned char version, unsigned short delay_ms) {
    Quevlan* q = Receiver();
    return q && q->CMR_SetMsgParams(station, version, delay_ms);
}

bool QuevlanStation::StartCmr(unsigned port) {
    Quevlan* q = Receiver();
    return q && q->CMR_Start(port);
}

bool QuevlanStation::IsReceiverReady() {
    Quevlan* q = Receiver();
    // False covers two cases the host cannot tell apart: no decoder, or a receiver that is not
    // ready.
    return q && q->Receiver_Ready();
}

bool QuevlanStation::RequestUtcIono() {
    Quevlan* q = Receiver();
    return q && q->Get_UTC_IONO();
}

bool QuevlanStation::RequestEphemerides() {
    Quevlan* q = Receiver();
    return q && q->Get_Ephemeris();
}
