# Common preamble of the digitizer test files: the packages of this build
# tree and helpers that open boards on the simulated bus and close them again.
source [file join [file dirname [info script]] setup.tcl]

requireBuiltPackage qarndigitizer
requireBuiltPackage qarnsim

proc dgtz {args} {
    return [::QARN::digitizer {*}$args]
}

# Handle names opened by the current test; closeBoards closes them all.
set ::opened {}

proc openBoard {args} {
    set handle [dgtz open {*}$args]
    lappend ::opened $handle
    return $handle
}

proc closeBoards {} {
    foreach handle $::opened {
        catch {dgtz close $handle}
    }
    set ::opened {}
}

# A bus holding only a board of `family` (attach options in args) on USB
# link 0, opened; its simulator id goes to ::board, its handle name is
# returned.
proc boardOf {family args} {
    closeBoards
    qarnsim clear
    set ::board [qarnsim attach -family $family {*}$args]
    return [openBoard usb 0]
}

# The error message of a script that must fail.
proc errorOf {script} {
    if {![catch {uplevel 1 $script} message]} {
        error "expected an error from: $script"
    }
    return $message
}

# Runs the event loop until the global variable is set, or sets it to
# "timeout" after `ms`; returns its value.  Tests never depend on how long
# something takes, only on it happening within a generous limit.
proc waitFor {variable {ms 10000}} {
    set guard [after $ms [list set $variable timeout]]
    if {![info exists $variable]} {
        vwait $variable
    }
    after cancel $guard
    return [set $variable]
}
