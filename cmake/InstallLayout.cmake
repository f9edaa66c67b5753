# Where the programs go when installed (make package configures the prefix /usr). Included before the
# programs' folders, whose install rules use these places.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The engine is the Node package "tolvar" in a folder that Node searches (require('tolvar')), laid out as
# in the checkout: engine/index.js loads ../build/tolvar.node, which finds libaudiolib.so beside it and
# the plug-ins in build/plugins.
set(TOLVAR_INSTALL_DIR lib/node/tolvar)
# The zone service: appliance/ with the package.json it reads, its npm modules and a link to the engine.
set(ZONE_SERVICE_INSTALL_DIR lib/norvale-zone)
set(SYSTEMD_UNIT_INSTALL_DIR lib/systemd/system)
