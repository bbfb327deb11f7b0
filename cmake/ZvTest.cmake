# zv_add_test(NAME tst_x LABELS a b SOURCES x.cpp LIBS zorvanta_core ENV "TZ=UTC" [TIMEOUT s] [WRAPPER script])
# Builds one QtTest executable and registers it with CTest on the offscreen platform.
function(zv_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;WRAPPER" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE zorvanta_testsupport Qt6::Test ${T_LIBS})
    zv_register_test(${T_NAME} ${T_NAME} "${T_LABELS}" "${T_ENV}" "${T_TIMEOUT}" "${T_WRAPPER}")
endfunction()

# zv_add_test_run(NAME tst_x RUN utc LABELS a ENV "TZ=UTC")
# Registers one more CTest entry ("tst_x_utc") for an existing test executable with other environment.
function(zv_add_test_run)
    cmake_parse_arguments(T "" "NAME;RUN;TIMEOUT;WRAPPER" "LABELS;ENV" ${ARGN})
    zv_register_test(${T_NAME}_${T_RUN} ${T_NAME} "${T_LABELS}" "${T_ENV}" "${T_TIMEOUT}" "${T_WRAPPER}")
endfunction()

function(zv_register_test test_name target labels env timeout)
    if(NOT timeout)
        set(timeout 300)
    endif()
    # Outermost, report-skips.sh turns a passed run with QtTest skips into CTest's "skipped".
    set(skips sh ${PROJECT_SOURCE_DIR}/tests/support/report-skips.sh)
    # Optional sixth argument: a shell script the test executable runs under (e.g. a private D-Bus session).
    if(ARGC GREATER 5 AND ARGV5)
        add_test(NAME ${test_name} COMMAND ${skips} sh ${ARGV5} $<TARGET_FILE:${target}>)
    else()
        add_test(NAME ${test_name} COMMAND ${skips} $<TARGET_FILE:${target}>)
    endif()
    set(environment QT_QPA_PLATFORM=offscreen ZV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0)
    # A crash ends the test at once with the sanitizer's stack of the crashing thread. QtTest's
    # own handler would first start gdb on the crashed process for a stack and wait for it, and
    # gives none when two threads crash together. Aborts (qFatal, a failed check) and undefined
    # behaviour print their stacks too.
    if(ZV_SANITIZE)
        list(APPEND environment QTEST_DISABLE_STACK_DUMP=1 ASAN_OPTIONS=handle_abort=1:allow_user_segv_handler=0 UBSAN_OPTIONS=print_stacktrace=1)
    endif()
    set_tests_properties(${test_name} PROPERTIES
        LABELS "${labels}"
        SKIP_RETURN_CODE 77
        TIMEOUT ${timeout}
        ENVIRONMENT "${environment};${env}")
endfunction()
