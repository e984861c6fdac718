# The committed recordings the golden replay test plays, read by
# apps/quevlan/CMakeLists.txt (one test each) and by golden_replay.cmake.
# Per case NAME:
#   golden_NAME_file     recording and expectation base name in tests/data
#   golden_NAME_sim      quevlan-sim options that make the recording (with --file)
#   golden_NAME_replay   quevlan replay options
#   golden_NAME_counts   TYPE:N, at least N JSON lines of that type
#   golden_NAME_match    patterns some line must match
#   golden_NAME_absent   patterns no line may match
# The checks hold the content to what the recording is about, so a
# regenerated expectation that lost it fails too.
set(golden_cases main rt17 k210 rt27_fast satdata waas met noisy)

# RT27 with GPS (L2C among them) and GLONASS, all satellite data, met and WAAS.
set(golden_main_file replay_golden)
set(golden_main_sim --epochs 20 --receiver-id 44 --seed 7 --start-week 2111 --start-tow 345600 --met
                    --met-interval 5 --waas)
set(golden_main_replay --receiver-type 44)
set(golden_main_counts obs:20 gps_eph:31 glo_eph:24 alm:55 iono:1 utc:1 waas:20 weather:4 position:20)
set(golden_main_match "\"system\":\"R\"" "\"obs_type\":14,\"status\":0")

# RT17 (concise) of a GPS-only model: L1 C/A and L2 P only.
set(golden_rt17_file replay_golden_rt17)
set(golden_rt17_sim --epochs 8 --receiver-id 30 --seed 2 --no-satellite-data)
set(golden_rt17_replay --receiver-type 30)
set(golden_rt17_counts obs:8 position:8 voltage:1)
set(golden_rt17_match "\"obs_types\":.0,2." "\"receiver_type     =..QVLN30")
set(golden_rt17_absent "\"system\":\"R\"" "\"type\":\"gps_eph\"" "\"type\":\"alm\"")

# RT17 expanded (doubles) of the K210, whose strengths are amplitude units.
set(golden_k210_file replay_golden_k210)
set(golden_k210_sim --epochs 8 --receiver-id 17 --seed 3 --rt17-expanded --no-satellite-data)
set(golden_k210_replay --receiver-type 17)
set(golden_k210_counts obs:8 position:8)
set(golden_k210_match "\"obs_types\":.0,2." "\"snr\":4[0-9]\\.")
set(golden_k210_absent "\"system\":\"R\"")

# RT27 at 5 Hz of the 20 ms model, GPS with L2C and GLONASS.
set(golden_rt27_fast_file replay_golden_rt27_fast)
set(golden_rt27_fast_sim --epochs 6 --receiver-id 63 --interval 0.2 --elevation-mask 30 --seed 4
                         --no-satellite-data)
set(golden_rt27_fast_replay --receiver-type 63)
set(golden_rt27_fast_counts obs:6 position:6)
set(golden_rt27_fast_match "\"system\":\"R\"" "\"obs_type\":14,\"status\":0" "\"sow\":345600\\.2,"
                           "\"sow\":345601\\.0,")

# Satellite data of a GPS-only RT27 model (plain almanacs), across an
# ephemeris issue and an hour: ionosphere, UTC, two sets of ephemerides.
set(golden_satdata_file replay_golden_satdata)
set(golden_satdata_sim --epochs 2 --receiver-id 29 --seed 5 --start-tow 352799 --position-every 0)
set(golden_satdata_replay --receiver-type 29)
set(golden_satdata_counts obs:2 gps_eph:62 alm:31 iono:1 utc:1)
set(golden_satdata_match "\"type\":\"gps_eph\"[^\n]*\"prn\":1,\"week\":2111,\"toe\":352800\\.0,"
                         "\"type\":\"gps_eph\"[^\n]*\"prn\":1,\"week\":2111,\"toe\":360000\\.0,"
                         "\"type\":\"utc\"[^\n]*\"dtLS\":18")
set(golden_satdata_absent "\"type\":\"glo_eph\"" "\"system\":\"R\"")

# WAAS messages: mask, fast corrections, degradation factors.
set(golden_waas_file replay_golden_waas)
set(golden_waas_sim --epochs 8 --receiver-id 30 --seed 6 --waas --position-every 0 --elevation-mask 30
                    --no-satellite-data)
set(golden_waas_replay --receiver-type 30)
set(golden_waas_counts obs:8 waas:8)
set(golden_waas_match "\"type\":\"waas\"[^\n]*\"message\":1,"
                      "\"type\":\"waas\"[^\n]*\"message\":2,\"entries\":.{\"mask_position\":0,\"satellite\":1,"
                      "\"type\":\"waas\"[^\n]*\"message\":7,\"entries\":.{[^\n]*\"degradation\":[0-9]")

# Met sentences every 3 s: the text and the readings.
set(golden_met_file replay_golden_met)
set(golden_met_sim --epochs 12 --receiver-id 30 --seed 8 --met --met-interval 3 --position-every 0
                   --elevation-mask 30 --no-satellite-data)
set(golden_met_replay --receiver-type 30)
set(golden_met_counts obs:12 met_text:4 weather:4)
set(golden_met_match "\"type\":\"met_text\"[^\n]*\"text\":\"\\$PASHS,XDR,P,"
                     "\"type\":\"weather\"[^\n]*\"time\":1277078409\\.0,\"temperature\":[0-9.]+,\"humidity\":[0-9.]+,\"pressure\":10[0-9][0-9]\\.")

# A damaged line: flipped bits, lost bytes and noise bursts. The decoder
# reports what it drops and still delivers most epochs.
set(golden_noisy_file replay_golden_noisy)
set(golden_noisy_sim --epochs 20 --receiver-id 44 --seed 9 --elevation-mask 50 --position-every 0
                     --no-satellite-data --byte-error-rate 0.0005 --garbage-rate 0.0005 --drop-rate 0.0002)
set(golden_noisy_replay --receiver-type 44)
set(golden_noisy_counts obs:14)
set(golden_noisy_match "\"type\":\"report\",\"level\":3,\"code\":43,")
