# The pictures and icons, compiled into the programs as Qt resources.
set(LUM_ASSETS_DIR ${CMAKE_CURRENT_LIST_DIR})

# The station's room pictures and logo, at :/pictures/<key>.jpg
function(lum_add_pictures target)
    set(keys 1cluz 1sluz 2cluz 2sluz 3cluz 3sluz banocluz banosluz cocinacluz cocinasluz
        garagecluz garagesluz jardincluz jardinsluz pasillocluz pasillosluz patioluz patiosluz
        salacluz salasluz LOGOS)
    list(TRANSFORM keys PREPEND ${LUM_ASSETS_DIR}/pictures/ OUTPUT_VARIABLE files)
    list(TRANSFORM files APPEND .jpg)
    qt_add_resources(${target} pictures PREFIX /pictures BASE ${LUM_ASSETS_DIR}/pictures
        FILES ${files})
endfunction()

# The help screens' picture, at :/help/help-emblems.jpg
function(lum_add_help_picture target)
    qt_add_resources(${target} help_picture PREFIX /help BASE ${LUM_ASSETS_DIR}/pictures
        FILES ${LUM_ASSETS_DIR}/pictures/help-emblems.jpg)
endfunction()

# One program's window icon, at :/icons/<program>-16.png and -32.png
function(lum_add_icon target program)
    qt_add_resources(${target} icons_${program} PREFIX /icons BASE ${LUM_ASSETS_DIR}/icons
        FILES ${LUM_ASSETS_DIR}/icons/${program}-16.png ${LUM_ASSETS_DIR}/icons/${program}-32.png)
endfunction()
