# Runs the front end's production build into OUT_DIR. Called by the shell's build with
# -DWEB_DIR=… -DOUT_DIR=… -DNODE=… -DSTAMP=….
if(NOT EXISTS "${WEB_DIR}/node_modules/vite/bin/vite.js")
  message(FATAL_ERROR
    "The front end's dependencies are missing (${WEB_DIR}/node_modules). "
    "Run `bash scripts/setup.sh` (it runs `npm ci` in web/) and build again.")
endif()
if(NOT NODE)
  message(FATAL_ERROR "node was not found; run `bash scripts/setup.sh` to install Node 20")
endif()
set(ENV{ZARN_WEB_OUT_DIR} "${OUT_DIR}")
execute_process(
  COMMAND "${NODE}" "${WEB_DIR}/node_modules/vite/bin/vite.js" build --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The front end's build failed (${result})")
endif()
file(TOUCH "${STAMP}")
