/*
 * Keeps a decoder's abilities as bits of a single word, next to one interval. The constructors
 * that take flags fill the word through Fill; after that the queries test one bit through Has and
 * the setters change one bit through SetBit. Only the code, phase and Doppler flags have setters;
 * the other five flags and the interval are given at construction.
 */
#pragma once
// Which observables a decoder delivers: a word of one-bit flags and the
// minimum observation interval. Filled once at construction, read by the host.

#include <cstdint>

#include "kernel/object.h"

// Wraps the flag word so that it can be handed out whole; a fresh one has no flag set.
struct Code_Phase_Value {
    std::uint32_t bits = 0;
};

// Object is a virtual base so that a class combining this one with other bases that also derive
// virtually from Object holds a single shared Object. The constructors are protected, so outside
// code gets a standalone instance through Construct.
class Type_Code_Phase : public virtual Object {
public:
    // Bits of the code-phase value; nested so the names do not leak into
    // every decoder's scope.
    struct Bit {
        // Code, phase and Doppler each take three adjacent bits, starting at 0, 4 and 8, in the
        // order CA, P1, P2. Get_Code_Phase_Value exposes the raw word, so moving a bit changes
        // what its callers see.
        static constexpr std::uint32_t kCA_Code = 1u << 0;
        static constexpr std::uint32_t kP1_Code = 1u << 1;
        static constexpr std::uint32_t kP2_Code = 1u << 2;
        static constexpr std::uint32_t kCA_Phase = 1u << 4;
        static constexpr std::uint32_t kP1_Phase = 1u << 5;
        static constexpr std::uint32_t kP2_Phase = 1u << 6;
        static constexpr std::uint32_t kCA_Doppler = 1u << 8;
        static constexpr std::uint32_t kP1_Doppler = 1u << 9;
        static constexpr std::uint32_t kP2_Doppler = 1u << 10;
        static constexpr std::uint32_t kRTCM = 1u << 14;
        static constexpr std::uint32_t kMet = 1u << 15;
        static constexpr std::uint32_t kGPS = 1u << 17;
        static constexpr std::uint32_t kGLONASS = 1u << 18;
        static constexpr std::uint32_t kGenerates_RTCM = 1u << 19;
    };

    static const char* ClassName() { return "Code_Phase"; }
    static Type_Code_Phase* Construct(const char* const name);
    static Type_Code_Phase* Construct(const char* const name, bool ca_code, bool p1_code,
                                      bool p2_code, bool ca_phase, bool p1_phase, bool p2_phase,
                                      bool ca_doppler, bool p1_doppler, bool p2_doppler, bool rtcm,
                                      bool met, bool gps, bool glonass, bool generates_rtcm,
                                      unsigned long min_interval);
    ~Type_Code_Phase() override = default;

    bool has_CA_Code() const { return Has(Bit::kCA_Code); }
    bool has_P1_Code() const { return Has(Bit::kP1_Code); }
    bool has_P2_Code() const { return Has(Bit::kP2_Code); }
    bool has_CA_Phase() const { return Has(Bit::kCA_Phase); }
    bool has_P1_Phase() const { return Has(Bit::kP1_Phase); }
    bool has_P2_Phase() const { return Has(Bit::kP2_Phase); }
    bool has_CA_Doppler() const { return Has(Bit::kCA_Doppler); }
    bool has_RTCM() const { return Has(Bit::kRTCM); }
    bool has_Met() const { return Has(Bit::kMet); }
    bool GPS() const { return Has(Bit::kGPS); }
    bool GLONASS() const { return Has(Bit::kGLONASS); }
    bool Generates_RTCM() const { return Has(Bit::kGenerates_RTCM); }

    // Each setter changes its own bit and leaves the other flags as they were, so the order of
    // calls does not matter.
    void CA_Code(bool on) { SetBit(Bit::kCA_Code, on); }
    void P1_Code(bool on) { SetBit(Bit::kP1_Code, on); }
    void P2_Code(bool on) { SetBit(Bit::kP2_Code, on); }
    void CA_Phase(bool on) { SetBit(Bit::kCA_Phase, on); }
    void P1_Phase(bool on) { SetBit(Bit::kP1_Phase, on); }
    void P2_Phase(bool on) { SetBit(Bit::kP2_Phase, on); }
    void CA_Doppler(bool on) { SetBit(Bit::kCA_Doppler, on); }
    void P1_Doppler(bool on) { SetBit(Bit::kP1_Doppler, on); }
    void P2_Doppler(bool on) { SetBit(Bit::kP2_Doppler, on); }

    unsigned long has_min_inter() const { return min_interval_; }
    // Returns a copy: editing it does not alter this object. The P1 and P2 Doppler flags have no
    // query of their own and are read from this word.
    Code_Phase_Value Get_Code_Phase_Value() const { return value_; }

    bool IsInheritedFrom(const char* name) const override;
    // Every combination of flags counts as valid, even none at all.
    bool IsValid() const override { return true; }

protected:
    explicit Type_Code_Phase(const char* const name);
    Type_Code_Phase(const char* const name, bool ca_code, bool p1_code, bool p2_code,
                    bool ca_phase, bool p1_phase, bool p2_phase, bool ca_doppler,
                    bool p1_doppler, bool p2_doppler, bool rtcm, bool met, bool gps,
                    bool glonass, bool generates_rtcm, unsigned long min_interval);
    // For classes that build the shared Object themselves.
    Type_Code_Phase(bool ca_code, bool p1_code, bool p2_code, bool ca_phase, bool p1_phase,
                    bool p2_phase, bool ca_doppler, bool p1_doppler, bool p2_doppler, bool rtcm,
                    bool met, bool gps, bool glonass, bool generates_rtcm,
                    unsigned long min_interval);
    // Leaves the flags and the interval at zero. As a virtual base this class is initialized by
    // the most derived class, so that class must name another constructor to get flags in.
    Type_Code_Phase() = default;

private:
    bool Has(std::uint32_t bit) const { return (value_.bits & bit) != 0; }
    void SetBit(std::uint32_t bit, bool on) {
        // OR sets the bit and AND with the complement clears it, so repeating a call changes
        // nothing further. Clearing kCA_Phase (0x10) in 0x11 leaves 0x01.
        value_.bits = on ? (value_.bits | bit) : (value_.bits & ~bit);
    }
    // Replaces the whole word instead of adding to it, so flags set earlier are lost.
    void Fill(bool ca_code, bool p1_code, bool p2_code, bool ca_phase, bool p1_phase,
              bool p2_phase, bool ca_doppler, bool p1_doppler, bool p2_doppler, bool rtcm,
              bool met, bool gps, bool glonass, bool generates_rtcm);

    Code_Phase_Value value_;
    unsigned long min_interval_ = 0;
};
