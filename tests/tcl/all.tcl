# Runs every *.test file of this directory, each in a child process of the
# same (sanitized) shell; exits non-zero when a test fails or a test file
# ends with an error, so that CTest sees the failure.
package require tcltest 2.5
namespace import ::tcltest::*
configure -testdir [file dirname [file normalize [info script]]] {*}$argv
exit [runAllTests]
