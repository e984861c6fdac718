// The receiver's own correction output (RTCM and CMR) and the antenna its
// messages describe. The receiver decoder lives in the plug-in: the host
// reaches these operations only through the station interface that the
// plug-in's factory answers for the instance (kQHQuevlanStationId), and
// holds no code of the decoder.
#include <string>

#include "app/session.h"

namespace quevlan {

QHQuevlanStation* Session::Station() const {
    // The factory registered under 786 is a Quevlan raw factory by its id.
    auto* factory = loader_ ? static_cast<QHQuevlanRawFactory*>(loader_->GetFactory()) : nullptr;
    return factory && rd_ ? static_cast<QHQuevlanStation*>(factory->GetInstanceInterface(rd_, kQHQuevlanStationId))
                          : nullptr;
}

void Session::ApplyCorrections(QHQuevlanStation& rx, const DecoderOptions& o) {
    auto refused = [this](const std::string& what) { warnings_.push_back("the receiver refused " + what); };

    // Stored first: every settings packet below carries them.
    if (o.antenna_height && !rx.SetAntennaHeight(*o.antenna_height))
        refused("antenna height " + std::to_string(*o.antenna_height) + " m (0 to 8 m)");
    if (o.antenna_code) rx.SetAntennaType(static_cast<unsigned char>(*o.antenna_code));
    if (!o.antenna_serial.empty()) rx.SetAntennaSerial(o.antenna_serial.c_str());
    if (!o.rtcm_text.empty()) rx.SetRtcmText(o.rtcm_text.c_str());

    // RTCM: the station ID before the messages, whose packets carry it.
    if (o.rtcm_version) {
        const unsigned id = o.rtcm_station.value_or(0);
        if (!rx.SetRtcmOutput(id, static_cast<unsigned char>(*o.rtcm_version)))
            refused("RTCM version " + std::to_string(*o.rtcm_version) + " for station " + std::to_string(id));
    } else if (o.rtcm_station && !rx.SetRtcmStation(*o.rtcm_station)) {
        refused("RTCM station " + std::to_string(*o.rtcm_station));
    }
    for (const auto& [type, rate] : o.rtcm_messages)
        if (!rx.EnableRtcmMessage(type, rate))
            refused("RTCM message " + std::to_string(type) + ":" + std::to_string(rate));
    if (o.rtcm_port && !rx.StartRtcm(*o.rtcm_port)) refused("RTCM output on port " + std::to_string(*o.rtcm_port));

    // CMR: its settings packet (station, version, delay, antenna), then the start.
    const bool cmr = o.cmr_port || o.cmr_station || o.cmr_version || o.cmr_delay_ms;
    if (!cmr) return;
    const unsigned station = o.cmr_station.value_or(0);
    const int version = o.cmr_version.value_or(0);
    const unsigned delay = o.cmr_delay_ms.value_or(0);
    if (!rx.SetCmrParameters(static_cast<unsigned char>(station), static_cast<unsigned char>(version),
                             static_cast<unsigned short>(delay)))
        refused("CMR station " + std::to_string(station) + ", version " + std::to_string(version) + ", delay " +
                std::to_string(delay) + " ms");
    if (o.cmr_port && !rx.StartCmr(*o.cmr_port)) refused("CMR output on port " + std::to_string(*o.cmr_port));
}

}  // namespace quevlan
