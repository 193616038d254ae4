# The fuzz targets, one call each: the name (fuzz_NAME.cpp beside this file,
# its seeds and kept regression inputs in corpus/NAME/) and the project's
# sources it runs, from the top folder. Read by this folder's CMakeLists.txt,
# which builds them, and by tests/CMakeLists.txt, which gives each a test through lum_add_test.

# A light command's text, as bytes off the wire and as a QString, and what
# it does to the rooms.
lum_fuzz_target(light_command
    SOURCES shared/core/rooms.cpp station/core/rooms_state.cpp)
# The settings' values one by one: ports (both forms), idle_timeout,
# allowed_clients entries.
lum_fuzz_target(settings_values
    SOURCES shared/core/port_text.cpp shared/core/settings_values.cpp
    LIBRARIES Qt6::Network)
# A settings file's whole text: the programs' reader, and the one-key edit
# of --set-password.
lum_fuzz_target(settings_file
    SOURCES shared/core/program_options.cpp shared/core/spanish_texts.cpp shared/core/spanish_qt_texts.cpp
        station/core/station_options.cpp
        shared/core/port_text.cpp shared/core/settings_values.cpp
        shared/core/serial_control.cpp shared/core/settings_file.cpp shared/core/problem_report.cpp
        shared/core/port_advice.cpp
    LIBRARIES Qt6::Network Qt6::SerialPort)
# A stored password hash entry, as [users] holds it.
lum_fuzz_target(password_entry
    SOURCES station/core/password_hash.cpp
    LIBRARIES Qt6::Network)
# The users' registry: any field text stored in SQLite and read back.
lum_fuzz_target(user_registry
    SOURCES station/registry/user_registry.cpp station/store/sqlite_connection.cpp
    LIBRARIES Qt6::Sql)
# What a browser sends the web remote: a page's message, the session
# cookie, the sign-in form, the Origin and Host, a path.
lum_fuzz_target(web_request
    SOURCES station/web/web_protocol.cpp station/web/web_routes.cpp shared/core/rooms.cpp
    LIBRARIES Qt6::Network)
# What a broker hands the MQTT bridge: a topic and payload below a base
# topic, and the discovery configs for that base.
lum_fuzz_target(mqtt_message
    SOURCES station/mqtt/mqtt_topics.cpp shared/core/rooms.cpp)
