# oscilloscope.tcl: a digitizer used the way an oscilloscope display uses
# one, from Tcl.  The script opens the Cedar board of the simulated bus,
# configures it with keywords, reads every setting back, takes a few events
# on software triggers and shows each channel: a summary line, and a small
# text plot of the trace around the trigger, thinned to the screen's columns
# with decimate (minimum and maximum per column, so that no pulse is lost
# between columns) and cut to the time window with clip.
#
# Run with TCLLIBPATH naming the build tree's Tcl directory (<build>/tcl).
package require qarndigitizer
package require qarnsim

set dgtz ::QARN::digitizer

# Display geometry and timing of the board (Cedar samples every 4 ns).
set nsPerSample 4.0
set columns 64
set rows 10
set recordLength 256
set postTrigger 70
set channelMask 0x0F
set triggers 3

# ---------------------------------------------------------------------------
# The detector signals of the simulated inputs: one pulse shape per channel,
# so that the plots differ.
qarnsim reset
set board [qarnsim find usb 0]
foreach {channel amplitude rise decay} {0 3000 2 12  1 1500 6 40  2 800 1 4  3 4000 10 25} {
    qarnsim signal $board $channel -amplitude $amplitude -noise 6 -rise $rise -decay $decay
}

set h [$dgtz open usb 0]
lassign [$dgtz getInfo $h] model channels form family boardFirmware channelFirmware serial pcb adcBits
puts "Board $h: $model ($family, $form), $channels channels of $adcBits bits, serial $serial"
puts "  firmware: board $boardFirmware, channels $channelFirmware, PCB revision $pcb"

# ---------------------------------------------------------------------------
# Configuration, in the words the package understands.
$dgtz reset $h
$dgtz setAcquisitionMode $h software
$dgtz setRecordLength $h $recordLength
$dgtz setPostTrigger $h $postTrigger
$dgtz setChannelEnables $h $channelMask
for {set channel 0} {$channel < 4} {incr channel} {
    $dgtz setChannelDCOffset $h $channel 0xC000
    $dgtz setChannelTriggerThreshold $h $channel 5000
    $dgtz setChannelTriggerEdge $h $channel rising
}
$dgtz setSwTriggerMode $h acq
$dgtz setExtTriggerMode $h disabled
$dgtz setChannelSelfTrigger $h disabled $channelMask
$dgtz setZeroSuppressionMode $h none
$dgtz setRunSynchronizationMode $h Disabled
$dgtz setMonitorOutput $h majority
$dgtz setIOLevel $h nim
$dgtz setMaxAggregatesBLT $h 16
$dgtz setInterruptConfig $h no 1 0 1 explicit

puts "\nSettings read back:"
set settings [list \
    "acquisition mode"        [$dgtz getAcquisitionMode $h] \
    "record length"           "[$dgtz getRecordLength $h] samples" \
    "post-trigger"            "[$dgtz getPostTrigger $h] %" \
    "channel enable mask"     [format 0x%02X [$dgtz getChannelEnables $h]] \
    "software trigger"        [$dgtz getSwTriggerMode $h] \
    "external trigger"        [$dgtz getExtTriggerMode $h] \
    "zero suppression"        [$dgtz getZeroSuppressionMode $h] \
    "run synchronisation"     [$dgtz getRunSynchronizationMode $h] \
    "monitor output"          [$dgtz getMonitorOutput $h] \
    "front-panel I/O level"   [$dgtz getIOLevel $h] \
    "events per transfer"     [$dgtz getMaxEventsBLT $h] \
    "interrupt configuration" [$dgtz getInterruptConfig $h]]
for {set channel 0} {$channel < 4} {incr channel} {
    lappend settings "channel $channel" [format "offset 0x%04X, threshold %d, %s edge, self-trigger %s" \
        [$dgtz getChannelDCOffset $h $channel] [$dgtz getChannelTriggerThreshold $h $channel] \
        [$dgtz getChannelTriggerEdge $h $channel] [$dgtz getChannelSelfTrigger $h $channel]]
}
foreach {name value} $settings {
    puts [format "  %-24s %s" $name $value]
}

# ---------------------------------------------------------------------------
# Acquisition: software triggers, then one read of the output memory.
$dgtz startAcquisition $h
for {set i 0} {$i < $triggers} {incr i} {
    $dgtz trigger $h
}
lassign [$dgtz readEvents $h slaveTerminatedBLT] count events
$dgtz stopAcquisition $h
puts "\n$count events read"

# ---------------------------------------------------------------------------
# Display

# Draws the {xs ys} pairs of decimate (two points per column: its minimum
# and its maximum) as a column plot between yLow and yHigh.
proc plot {decimated yLow yHigh columns rows} {
    lassign $decimated xs ys
    set screen [lrepeat $rows [string repeat " " $columns]]
    set column 0
    foreach {lo hi} $ys {
        set top [expr {int(($hi - $yLow) * ($rows - 1) / max(1.0, $yHigh - $yLow) + 0.5)}]
        set bottom [expr {int(($lo - $yLow) * ($rows - 1) / max(1.0, $yHigh - $yLow) + 0.5)}]
        for {set row $bottom} {$row <= $top} {incr row} {
            set line [lindex $screen $row]
            lset screen $row [string replace $line $column $column [expr {$row == $top ? "*" : "|"}]]
        }
        incr column
    }
    for {set row [expr {$rows - 1}]} {$row >= 0} {incr row -1} {
        set level [expr {$yLow + ($yHigh - $yLow) * $row / ($rows - 1)}]
        puts [format "    %6.0f |%s" $level [lindex $screen $row]]
    }
}

# The window shown: from 100 ns before the trigger to 400 ns after it.
set triggerTime [expr {$recordLength * (100 - $postTrigger) / 100.0 * $nsPerSample}]
set windowStart [expr {$triggerTime - 100}]
set windowEnd [expr {$triggerTime + 400}]

set eventNumber 0
foreach event $events {
    lassign $event pattern mask timeTag channelLists
    incr eventNumber
    puts [format "\nEvent %d: channel mask 0x%02X, pattern 0x%04X, trigger time tag %d" \
        $eventNumber $mask $pattern $timeTag]
    set channel 0
    foreach channelList $channelLists {
        lassign $channelList sampleCount sampleSize bytes
        set samples [$dgtz traceToList $bytes $sampleCount $sampleSize]
        set times {}
        for {set i 0} {$i < $sampleCount} {incr i} {
            lappend times [expr {$i * $nsPerSample}]
        }
        set sorted [lsort -integer $samples]
        set baseline [expr {[tcl::mathop::+ {*}[lrange $samples 0 15]] / 16.0}]
        set peak [lindex $sorted end]
        set peakAt [expr {[lsearch -exact $samples $peak] * $nsPerSample}]
        puts [format "  channel %d: %d samples, baseline %.1f, minimum %d, maximum %d at %.0f ns" \
            $channel $sampleCount $baseline [lindex $sorted 0] $peak $peakAt]
        # Only the last event is drawn, as a scope shows its latest trace.
        if {$eventNumber == $count} {
            lassign [$dgtz clip $times $windowStart $windowEnd] first last
            set window [list [lrange $times $first $last] [lrange $samples $first $last]]
            # Column c collects the samples before its right edge: the
            # window's first time plus c column widths.
            set columnWidth [expr {([lindex $times $last] - [lindex $times $first] + $nsPerSample) / $columns}]
            set decimated [$dgtz decimate $window 0 $columns \
                [lindex $times $first] [expr {[lindex $times $first] + $columns * $columnWidth}]]
            puts [format "    %.0f ns to %.0f ns around the trigger, %d samples in %d columns:" \
                [expr {[lindex $times $first] - $triggerTime}] \
                [expr {[lindex $times $last] - $triggerTime}] [expr {$last - $first + 1}] \
                [expr {[llength [lindex $decimated 0]] / 2}]]
            plot $decimated [lindex $sorted 0] $peak $columns $rows
        }
        incr channel
    }
}

$dgtz close $h
