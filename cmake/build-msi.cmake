# Installs the Windows build into a staging folder, lists its files for wixl with wixl-heat
# and builds the .msi MSI from WXS. Run with cmake -P by the krd418_msi target.
set(staging ${BINARY_DIR}/msi/staging)
file(REMOVE_RECURSE ${BINARY_DIR}/msi)
file(MAKE_DIRECTORY ${staging})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${staging} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${BINARY_DIR}/msi ${staging}/*)
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE ${BINARY_DIR}/msi/files.txt "${listing}\n")
execute_process(COMMAND ${WIXL_HEAT} --prefix staging/ --directory-ref INSTALLDIR
                        --var var.SourceDir --component-group Files --win64
                INPUT_FILE ${BINARY_DIR}/msi/files.txt OUTPUT_FILE ${BINARY_DIR}/msi/files.wxs
                WORKING_DIRECTORY ${BINARY_DIR}/msi COMMAND_ERROR_IS_FATAL ANY)

# wixl takes the files' paths relative to the folder it runs in.
execute_process(COMMAND ${WIXL} -a x64 -D Version=${VERSION} -D SourceDir=staging -D Win64=yes
                        -o ${MSI} ${WXS} files.wxs
                WORKING_DIRECTORY ${BINARY_DIR}/msi COMMAND_ERROR_IS_FATAL ANY)
