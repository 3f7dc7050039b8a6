# The deployment settings of the test builds: the hosts that the test sandbox
# maps to its loopback platform stand-in. Load with `cmake -C` before the
# project's own defaults.
set(LUMRA_PANEL_HOST "app.lumra.test" CACHE STRING "" FORCE)
set(LUMRA_PLATFORM_ORIGIN "https://app.lumra.test" CACHE STRING "" FORCE)
set(LUMRA_SERVICE_HOST "api.lumra.test" CACHE STRING "" FORCE)
set(LUMRA_PLATFORM_DOMAIN "lumra.test" CACHE STRING "" FORCE)
set(LUMRA_SIGNIN_SERVICE "test.lumra.signin" CACHE STRING "" FORCE)
set(LUMRA_APP_IDENTIFIER "test.lumra.desktop.thoughtloft" CACHE STRING "" FORCE)
