# The station's own stored files: hour files, averages, the alarm file, the chart loaders.
# The acq files they need, without the rest of hygro_acq (which pulls in the whole app).
add_library(hygro_fuzz_storage STATIC ${PROJECT_SOURCE_DIR}/src/acq/history_files.cpp
  ${PROJECT_SOURCE_DIR}/src/acq/alarm_file.cpp)
target_link_libraries(hygro_fuzz_storage PUBLIC hygro_util)

hygro_fuzz_target(hour_file_update LIBS hygro_fuzz_storage)
hygro_fuzz_target(history_averages LIBS hygro_fuzz_storage)
hygro_fuzz_target(alarm_file LIBS hygro_fuzz_storage)
hygro_fuzz_target(chart_history LIBS hygro_charts hygro_fuzz_storage)
# The export links the whole of acq (the store's own files included), so not the slice above.
hygro_fuzz_target(history_export LIBS hygro_report)
# The MQTT queue an earlier run left, and the payloads' JSON strings.
hygro_fuzz_target(mqtt_queue_file LIBS hygro_mqtt)

# Seeds, written by the station's own writers in each target's framing (an ordinary
# program, not a fuzz target). To regenerate:
#   cmake --build <build> --target make_seeds_storage
#   <build>/make_seeds_storage tests/fuzz/corpus
add_executable(make_seeds_storage make_seeds_storage.cpp)
target_link_libraries(make_seeds_storage PRIVATE hygro_charts hygro_fuzz_storage hygro_mqtt)
target_include_directories(make_seeds_storage PRIVATE ${PROJECT_SOURCE_DIR}/tests)
