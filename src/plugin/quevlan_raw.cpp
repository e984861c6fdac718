// Construction, the window and its timer, names, requests, settings and
// observation types of the decoder instance.
#include "plugin/quevlan_raw.h"

#include "DECODE/QUEVLAN/quevlan.h"
#include "DECODE/QUEVLAN/receiver_ids.h"
#include "k210/gpsk210.h"
#include "plugin/quevlan_raw_factory.h"

namespace {

// The module's dialog: a hidden popup that exists only to own the timer.
constexpr DialogControl kControls[] = {{"button", "Button1", 1000}};
constexpr DialogTemplate kDialog = {"Quevlan", 186, 95, "MS Sans Serif", 8, false, kControls, 1};

// Makes the module's resources known to the window framework from load to
// unload, so that instances find their dialog template.
class ModuleResources {
public:
    ModuleResources() : registration_(AddDialogTemplate(CQuevlanRaw::kDialogTemplate, &kDialog)) {}
    ~ModuleResources() { RemoveDialogTemplate(registration_); }
    ModuleResources(const ModuleResources&) = delete;
    ModuleResources& operator=(const ModuleResources&) = delete;

private:
    int registration_;
};
const ModuleResources g_resources;

// Milliseconds of an interval in seconds, truncated; an interval that is
// negative, not a number or beyond 32 bits gives the nearest end.
unsigned long WholeMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0.0)) return 0;
    if (ms >= 4294967295.0) return 4294967295UL;
    return static_cast<unsigned long>(ms);
}

}  // namespace

CQuevlanRaw::CQuevlanRaw(bool firstFlag, ATimeServer* time, int fullList, CWnd* parentWindow)
    : CDialog(kDialogTemplate, parentWindow), first_flag_(firstFlag) {
    SetFullTypeList((fullList & 0xFF) != 0);
    decoder_.reset(Quevlan::Construct(firstFlag, !firstFlag, time));
    // An encoder that did not start still answers (with no bytes), and the
    // instance works without it.
    gpsK210_Initialise();
}

CQuevlanRaw::~CQuevlanRaw() {
    // The decoder, its clients and the relay server are DisconnectReceiver's
    // to release; a host that destroys without disconnecting must not leave
    // them (and the stream's pointer to the decoder) behind.
    DisconnectReceiver();
}

Quevlan* CQuevlanRaw::Receiver() const { return static_cast<Quevlan*>(decoder_.get()); }

int CQuevlanRaw::Destroy() {
    if (m_hWnd) DestroyWindow();
    delete this;
    return 0;
}

bool CQuevlanRaw::Create(QHUnknown* host) {
    if (m_hWnd) return false;
    if (!CDialog::Create(kDialogTemplate, nullptr)) return false;
    host_ = host;
    return true;
}

void CQuevlanRaw::OnTimer(UINT_PTR id) {
    const unsigned mine = timer_id_.load();
    if (mine != 0 && id == mine) {
        KillTimer(id);
        timer_id_ = 0;
    }
    CDialog::OnTimer(id);
}

void CQuevlanRaw::KillRequestTimer(unsigned id) { KillTimer(id); }

QHUnknown* CQuevlanRaw::GetInterface(int id) { return id == kQHQuevlanStationId ? &station_ : nullptr; }

// ---- names --------------------------------------------------------------------

CString CQuevlanRaw::GetReceiverName() {
    CString name("Quevlan ");
    if (Quevlan* q = Receiver()) name += q->IsDualFrequency() ? q->Get_Receiver_Type() : "K370 L1";
    return name;
}

// ---- requests -------------------------------------------------------------------

void CQuevlanRaw::RequestEphemeris(int) {
    if (decoder_) {
        // A request during the hold-off is dropped, not queued.
        if (timer_id_.load() != 0) return;
        decoder_->Get_Ephemeris();
    }
    if (timer_id_.load() == 0)
        timer_id_ = static_cast<unsigned>(SetTimer(kEphemerisTimerId, kEphemerisHoldOffMs));
}

void CQuevlanRaw::RequestVoltage() {
    if (decoder_) decoder_->Get_Voltage();
}

bool CQuevlanRaw::Reinitialise(int mode) {
    CRawDecoder::Reinitialise(mode);
    ResendConfiguration(mode);
    return true;
}

// ---- settings ---------------------------------------------------------------------

int CQuevlanRaw::SetSampleInterval(double seconds) {
    if (decoder_) decoder_->Set_SampleRate(WholeMilliseconds(seconds));
    return 1;
}

int CQuevlanRaw::SetElevationMask(int degrees, int mode) {
    elevation_mask_ = static_cast<unsigned char>(degrees & 0xFF);
    CRawDecoder::SetElevationMask(degrees, mode);
    SendConfiguration(mode);
    return 1;
}

int CQuevlanRaw::SetConfigureReceiver(bool on) {
    configure_ = on;
    return 1;
}

int CQuevlanRaw::SetOutputOption(unsigned bit, int on) {
    const std::uint32_t mask = std::uint32_t{1} << (bit % 32);
    if (on != 0) {
        output_options_ |= mask;
    } else {
        output_options_ &= ~mask;
    }
    return on;
}

bool CQuevlanRaw::SetMetInterface(CString text1, CString text2, int port, int line1, int line2,
                                  int line3, int line4) {
    if (!decoder_) return false;
    if (port != met_port_ || text1.Compare(met_text1_) != 0 || text2.Compare(met_text2_) != 0) {
        met_port_ = port;
        met_text1_ = text1;
        met_text2_ = text2;
    }
    if (met_port_ != -1) {
        met_line_[0] = line1;
        met_line_[1] = line2;
        met_line_[2] = line3;
        met_line_[3] = line4;
    }
    return decoder_->ConfigMetInterface(met_text1_, met_text2_, met_port_,
                                        static_cast<unsigned long>(met_line_[0]),
                                        static_cast<unsigned char>(met_line_[1] & 0xFF),
                                        static_cast<unsigned char>(met_line_[2] & 0xFF),
                                        static_cast<unsigned char>(met_line_[3] & 0xFF));
}

void CQuevlanRaw::ConfigureTrackingModes(int m1, int m2, int m3, int m4, int m5) {
    if (decoder_) decoder_->ConfigureTrackingModes(m1, m2, m3, m4, m5);
}

void CQuevlanRaw::EnablePhaseSmoothing(bool on) {
    if (decoder_) decoder_->EnablePhaseSmoothing(on);
}

void CQuevlanRaw::EnableClockSteering(bool on) {
    if (decoder_) decoder_->EnableClockSteering(on);
}

// ---- observation types ----------------------------------------------------------------

int CQuevlanRaw::GetObsTypeCount(int kind) {
    const int t = receiver_type_id_;
    Quevlan* q = Receiver();
    if (kind == 4 && q && t == 0) return 0;
    if (q) {
        const int number = static_cast<int>(q->Get_Decoder_Number());
        if (number == 65 || number == 165 || !q->IsDualFrequency()) return 1;
    }
    if (!receiver_id::IsSelectableSignal(t)) return 2;
    if (!receiver_id::IsMultiSystem(t)) return 3;
    const bool l2c = q && q->L2CAvailable();
    const bool l5 = q && q->L5Available();
    if (l2c && l5) return 5;
    if (l2c) return 4;
    if (l5) return 5;
    return 3;
}

int CQuevlanRaw::GetObsType(int index) {
    const int t = receiver_type_id_;
    if (!receiver_id::IsSelectableSignal(t)) return index == 0 ? OBS_L1_CA : OBS_L2_P;
    Quevlan* q = Receiver();
    const int l2c = q ? static_cast<int>(q->GetL2CType()) : OBS_NONE;
    const int l5 = q ? static_cast<int>(q->GetL5Type()) : OBS_NONE;
    const int l2c_or_default = l2c == OBS_NONE ? OBS_L2C_ML : l2c;
    const bool glonass = receiver_id::IsGlonassCapable(t);
    switch (index) {
        case 0: return OBS_L1_CA;
        case 1: return glonass ? OBS_L1_P : OBS_L2_P;
        case 2: return glonass ? OBS_L2_P : l2c_or_default;
        case 3: return l2c_or_default;
        case 4: return l5 == OBS_NONE ? OBS_L5 : l5;
        default: return OBS_L2_P;
    }
}
