# Outside input: the settings file and its device list, what sensors send, what an SMTP
# server answers, and map files from elsewhere.
hygro_fuzz_target(profile_file LIBS hygro_settings)
hygro_fuzz_target(settings_file LIBS hygro_settings)
hygro_fuzz_target(device_list LIBS hygro_settings hygro_db)
hygro_fuzz_target(sensor_answer LIBS hygro_acq hygro_net)
hygro_fuzz_target(search_reply LIBS hygro_acq hygro_app)
hygro_fuzz_target(smtp_reply LIBS hygro_mail)
hygro_fuzz_target(smtp_auth LIBS hygro_mail)
hygro_fuzz_target(map_files LIBS hygro_map hygro_settings)

# The seed writer: an ordinary program (no libFuzzer main), see make_seeds_input.cpp.
add_executable(make_seeds_input make_seeds_input.cpp ${PROJECT_SOURCE_DIR}/tools/sensor-sim/protocol.cpp
                                ${PROJECT_SOURCE_DIR}/tools/sensor-sim/options.cpp)
target_include_directories(make_seeds_input PRIVATE ${PROJECT_SOURCE_DIR}/tools/sensor-sim)
target_link_libraries(make_seeds_input PRIVATE hygro_settings hygro_db hygro_map hygro_mail)
