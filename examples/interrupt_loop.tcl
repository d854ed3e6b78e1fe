# interrupt_loop.tcl: an acquisition driven by the board's interrupt.
#
# The board self-triggers on detector pulses and raises its interrupt each
# time ten events are stored; a script registered with onInterrupt reads
# them, so the program does nothing between interrupts but wait in the
# event loop.  On the simulated boards the clock follows the wall clock
# (qarnsim wallclock on) and the pulser fires 200 times a second: the events,
# and so the interrupts, arrive in real time, as from a detector.
#
#   tclsh interrupt_loop.tcl ?batches?
#
# Run with TCLLIBPATH naming the build tree's Tcl directory (<build>/tcl).
package require qarndigitizer
package require qarnsim

set dgtz ::QARN::digitizer
set batches [expr {[llength $argv] > 0 ? [lindex $argv 0] : 5}]
set eventsPerInterrupt 10

# The simulated detector: pulses of 2000 ADC counts on input 0.
qarnsim reset
set board [qarnsim find usb 0]
qarnsim signal $board 0 -amplitude 2000 -noise 4 -rise 2 -decay 20
qarnsim wallclock on

set h [$dgtz open usb 0]
$dgtz setRecordLength $h 256
$dgtz setPostTrigger $h 60
$dgtz setChannelEnables $h 0x1
$dgtz setChannelDCOffset $h 0 0x8000
# Half way up the pulses above the baseline (8191 at mid-scale).
$dgtz setChannelTriggerThreshold $h 0 9200
$dgtz setChannelSelfTrigger $h acq 0x1
$dgtz setSwTriggerMode $h disabled
$dgtz setMaxAggregatesBLT $h $eventsPerInterrupt
# Enabled, level 1 (used on VME only), status/ID 0, an interrupt per ten
# events, released by reading the board.
$dgtz setInterruptConfig $h 1 1 0 $eventsPerInterrupt explicit
puts "interrupt configuration {enabled level statusId events release}: [$dgtz getInterruptConfig $h]"

set batch 0
set total 0
set started [clock milliseconds]

# Runs in the interpreter's thread, from the event loop, once per interrupt.
proc readBatch {} {
    global dgtz h batch batches total started
    lassign [$dgtz readEvents $h slaveTerminatedBLT] count events
    if {$count == 0} return
    incr batch
    incr total $count
    lassign [lindex $events 0] pattern mask firstTag
    lassign [lindex $events end] pattern mask lastTag
    set span [expr {(($lastTag - $firstTag) & 0xFFFFFFFF) * 8 / 1e6}]
    puts [format "interrupt %d: %2d events, time tags %u..%u (8 ns ticks: %.1f ms from first to last), %.0f ms after the start" \
        $batch $count [expr {$firstTag & 0xFFFFFFFF}] [expr {$lastTag & 0xFFFFFFFF}] $span \
        [expr {[clock milliseconds] - $started}]]
    if {$batch >= $batches} {set ::done 1}
}

$dgtz onInterrupt $h readBatch
qarnsim pulserate $board 200
$dgtz startAcquisition $h
# A safety net: a run that never interrupts ends after ten seconds.
after 10000 {set ::done timeout}
vwait ::done

$dgtz onInterrupt $h {}
$dgtz stopAcquisition $h
$dgtz close $h
qarnsim reset
if {$::done eq "timeout"} {
    puts "no interrupt came within ten seconds"
    exit 1
}
puts "$total events in $batch interrupts"
