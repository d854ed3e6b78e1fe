# scope.tcl: a live oscilloscope on a digitizer board, written in Tcl/Tk on
# the qarndigitizer package.
#
#   wish scope.tcl ?linkType linkNumber ?node? ?vmeBaseAddress??
#
# The default board is usb 0.  On the simulated boards (the qarnsim package
# present and WAVECORE_LINK unset or "simulated") the script gives each input
# a detector signal, lets the pulser fire 20 times a second and makes the
# simulated clock follow the wall clock, so that events arrive as they would
# from a detector.
#
# The board self-triggers on the enabled channels when a pulse crosses the
# threshold; in "auto" mode a software trigger is sent when no event came for
# a quarter of a second, so that the baseline shows without pulses.  The
# traces of the last event are drawn with traceToList (byte array to
# numbers), clip (the window around the trigger that the zoom shows) and
# decimate (the minimum and maximum of the samples in each pixel column, so
# that no pulse is lost between columns).
#
# Run with TCLLIBPATH naming the build tree's Tcl directory (<build>/tcl)
# unless the packages are installed.
package require Tk
package require qarndigitizer

namespace eval ::scope {
    variable dgtz ::QARN::digitizer
    variable handle ""
    variable place {usb 0}
    variable simulated 0
    variable channels 8       ;# channels the board has
    variable shown 8          ;# channels the scope offers
    variable adcBits 14
    variable groups 0         ;# 1 on boards enabling channels by groups of eight
    variable recordLength 512
    variable postTrigger 60
    variable threshold 0
    variable zoom 1
    variable triggerMode auto
    variable running 0
    variable lastEventAt 0
    variable eventsDrawn 0    ;# events drawn since the start
    variable status ""
    variable enabled
    variable width 720
    variable height 400
    variable margin 48
    variable top 12
    variable colors {#f4d03f #5dade2 #ec7063 #58d68d #af7ac5 #f5b041 #48c9b0 #ecf0f1}
    variable pollMs 40
    variable autoAfterMs 250
}

# --- The board ----------------------------------------------------------------

proc ::scope::openBoard {words} {
    variable dgtz
    variable handle
    variable place $words
    variable channels
    variable shown
    variable adcBits
    variable groups
    variable threshold
    variable enabled
    set handle [$dgtz open {*}$words]
    lassign [$dgtz getInfo $handle] model channels form family boardFirmware channelFirmware \
        serial pcb adcBits
    set groups [expr {$family eq "hazel"}]
    set shown [expr {min($channels, 8)}]
    for {set c 0} {$c < $shown} {incr c} {
        set enabled($c) [expr {$c < 4}]
    }
    # An eighth of the full scale above the baseline (the DC offset puts it
    # at mid-scale): the larger pulses cross it.
    set threshold [expr {(5 << $adcBits) / 8}]
    wm title . "scope: $model ($family) at $words, serial $serial"
}

# The simulated boards: a detector signal on each input, 20 pulses a second
# in real time.
proc ::scope::simulateDetector {} {
    variable place
    variable simulated
    if {[info exists ::env(WAVECORE_LINK)] && $::env(WAVECORE_LINK) ni {"" simulated}} return
    if {[catch {package require qarnsim}]} return
    set id [qarnsim find {*}$place]
    if {$id < 0} return
    set simulated 1
    qarnsim wallclock on
    set c 0
    foreach {amplitude rise decay} {
        3000 2 12  1500 6 40  800 1 4  4000 10 25  2500 3 60  1200 2 8  3500 8 16  600 1 30
    } {
        qarnsim signal $id $c -amplitude $amplitude -noise 6 -rise $rise -decay $decay
        incr c
    }
    qarnsim pulserate $id 20
}

proc ::scope::enableMask {} {
    variable shown
    variable enabled
    set mask 0
    for {set c 0} {$c < $shown} {incr c} {
        if {$enabled($c)} {set mask [expr {$mask | (1 << $c)}]}
    }
    return $mask
}

# Programs the board from the controls and starts it.
proc ::scope::configure {} {
    variable dgtz
    variable handle
    variable groups
    variable recordLength
    variable postTrigger
    variable shown
    variable running
    $dgtz stopAcquisition $handle
    set mask [enableMask]
    if {$groups} {
        # Channels 0..7 are group 0.
        $dgtz setGroupEnables $handle [expr {$mask != 0}]
        $dgtz setGroupSelfTrigger $handle acq 1
    } else {
        $dgtz setChannelEnables $handle [expr {$mask == 0 ? 1 : $mask}]
        $dgtz setChannelSelfTrigger $handle disabled [expr {(1 << $shown) - 1}]
        $dgtz setChannelSelfTrigger $handle acq [expr {$mask == 0 ? 1 : $mask}]
    }
    $dgtz setRecordLength $handle $recordLength
    set recordLength [$dgtz getRecordLength $handle]
    $dgtz setPostTrigger $handle $postTrigger
    $dgtz setSwTriggerMode $handle acq
    $dgtz setMaxAggregatesBLT $handle 16
    applyThreshold
    $dgtz clearData $handle
    if {$running} {$dgtz startAcquisition $handle}
}

proc ::scope::applyThreshold {args} {
    variable dgtz
    variable handle
    variable groups
    variable shown
    variable threshold
    if {$handle eq ""} return
    if {$groups} {
        $dgtz setGroupTriggerThreshold $handle 0 $threshold
        return
    }
    for {set c 0} {$c < $shown} {incr c} {
        $dgtz setChannelTriggerThreshold $handle $c $threshold
    }
}

proc ::scope::startStop {} {
    variable dgtz
    variable handle
    variable running
    set running [expr {!$running}]
    if {$running} {
        $dgtz clearData $handle
        $dgtz startAcquisition $handle
        .controls.run configure -text Stop
    } else {
        $dgtz stopAcquisition $handle
        .controls.run configure -text Run
    }
}

# --- Acquisition loop -----------------------------------------------------------

proc ::scope::poll {} {
    variable dgtz
    variable handle
    variable groups
    variable running
    variable triggerMode
    variable lastEventAt
    variable status
    variable pollMs
    variable autoAfterMs
    if {$running} {
        if {[catch {
            lassign [$dgtz readEvents $handle slaveTerminatedBLT [expr {$groups ? 8 : 1}]] \
                count events
            set now [clock milliseconds]
            if {$count > 0} {
                set lastEventAt $now
                draw [lindex $events end]
            } elseif {$triggerMode eq "auto" && $now - $lastEventAt > $autoAfterMs} {
                $dgtz trigger $handle
                set lastEventAt $now
            }
        } message]} {
            set status "readout failed: $message"
        }
    }
    after $pollMs [namespace code poll]
}

# --- Display ----------------------------------------------------------------------

proc ::scope::xPixel {x x0 x1} {
    variable width
    variable margin
    expr {$margin + ($x - $x0) * ($width - 1) / double(max($x1 - $x0, 1))}
}

proc ::scope::yPixel {y} {
    variable height
    variable top
    variable adcBits
    expr {$top + $height - 1 - $y * ($height - 1) / double((1 << $adcBits) - 1)}
}

# The window of samples the zoom shows: around the trigger, which lies
# postTrigger % before the end of the record.
proc ::scope::window {count} {
    variable zoom
    variable postTrigger
    set span [expr {max(4, $count / $zoom)}]
    set trigger [expr {$count * (100 - $postTrigger) / 100}]
    set first [expr {max(0, min($count - $span, $trigger - $span / 2))}]
    return [list $first [expr {$first + $span - 1}]]
}

proc ::scope::draw {event} {
    variable dgtz
    variable shown
    variable enabled
    variable width
    variable eventsDrawn
    variable status
    variable simulated
    lassign $event pattern mask timeTag channelLists
    .screen delete trace
    set c 0
    foreach channelList $channelLists {
        if {$c >= $shown} break
        lassign $channelList count sampleSize bytes
        if {$enabled($c) && $count > 1} {
            set samples [$dgtz traceToList $bytes $count $sampleSize]
            set xs {}
            for {set i 0} {$i < $count} {incr i} {lappend xs $i}
            lassign [window $count] from to
            lassign [$dgtz clip $xs $from $to] first last
            set x0 [lindex $xs $first]
            set x1 [lindex $xs $last]
            set trace [list [lrange $xs $first $last] [lrange $samples $first $last]]
            lassign [$dgtz decimate $trace 0 [expr {$width - 1}] $x0 [expr {$x1 + 1}]] hs ys
            set coords {}
            foreach h $hs y $ys {
                lappend coords [xPixel [expr {min($h, $x1)}] $x0 $x1] [yPixel $y]
            }
            if {[llength $coords] >= 4} {
                .screen create line $coords -fill [lindex $::scope::colors $c] -width 1 \
                    -tags [list trace ch$c]
            }
        }
        incr c
    }
    incr eventsDrawn
    set status [format "event time tag %u (x 8 ns on the simulated boards), %d events drawn%s" \
        [expr {$timeTag & 0xFFFFFFFF}] $eventsDrawn [expr {$simulated ? ", simulated detector" : ""}]]
    drawAxes
}

proc ::scope::drawAxes {} {
    variable width
    variable height
    variable margin
    variable adcBits
    variable recordLength
    .screen delete axis
    set full [expr {(1 << $adcBits) - 1}]
    for {set i 0} {$i <= 4} {incr i} {
        set y [expr {$full * $i / 4}]
        set py [yPixel $y]
        .screen create line $margin $py [expr {$margin + $width}] $py -fill #2c3e50 -tags axis
        .screen create text [expr {$margin - 4}] $py -text $y -anchor e -fill #95a5a6 \
            -font {Helvetica 8} -tags axis
    }
    lassign [window $recordLength] from to
    variable top
    variable postTrigger
    foreach i {0 1 2 3 4} {
        set x [expr {$margin + ($width - 1) * $i / 4}]
        .screen create line $x $top $x [expr {$top + $height}] -fill #2c3e50 -tags axis
        set sample [expr {$from + ($to - $from) * $i / 4}]
        .screen create text $x [expr {$top + $height + 4}] -text $sample -anchor n \
            -fill #95a5a6 -font {Helvetica 8} -tags axis
    }
    set trigger [expr {$recordLength * (100 - $postTrigger) / 100}]
    .screen create text [expr {$margin + $width / 2}] [expr {$top + $height + 20}] \
        -text "sample number (trigger at sample $trigger, post-trigger $postTrigger %)" \
        -fill #95a5a6 -font {Helvetica 8} -tags axis
    .screen create text [expr {$margin + $width}] 0 -text "ADC counts" -anchor ne \
        -fill #95a5a6 -font {Helvetica 8} -tags axis
    .screen lower axis
}

proc ::scope::buildWindow {} {
    variable width
    variable height
    variable margin
    variable shown
    variable adcBits
    variable top
    variable recordLength
    variable zoom
    # A spinbox starts at its first value: it is set to the settings below.
    set length $recordLength
    set shownZoom $zoom
    canvas .screen -width [expr {$width + $margin + 8}] -height [expr {$top + $height + 36}] \
        -background #101820 -highlightthickness 0
    frame .controls
    button .controls.run -text Stop -width 8 -command [namespace code startStop]
    label .controls.lengthLabel -text "record length"
    spinbox .controls.length -values {128 256 512 1024 2048 4096} -width 6 \
        -textvariable ::scope::recordLength -command [namespace code configure]
    label .controls.thresholdLabel -text "trigger threshold (ADC counts)"
    scale .controls.threshold -from [expr {(1 << $adcBits) - 1}] -to 0 -length 160 \
        -variable ::scope::threshold -command [namespace code applyThreshold]
    label .controls.modeLabel -text "trigger"
    radiobutton .controls.auto -text auto -variable ::scope::triggerMode -value auto
    radiobutton .controls.normal -text normal -variable ::scope::triggerMode -value normal
    label .controls.zoomLabel -text "zoom"
    spinbox .controls.zoom -values {1 2 4 8 16} -width 4 -textvariable ::scope::zoom
    .controls.length set $length
    .controls.zoom set $shownZoom
    grid .controls.run -sticky ew -pady 4
    grid .controls.lengthLabel -sticky w
    grid .controls.length -sticky w
    grid .controls.thresholdLabel -sticky w
    grid .controls.threshold -sticky w
    grid .controls.modeLabel -sticky w
    grid .controls.auto -sticky w
    grid .controls.normal -sticky w
    grid .controls.zoomLabel -sticky w
    grid .controls.zoom -sticky w
    for {set c 0} {$c < $shown} {incr c} {
        checkbutton .controls.ch$c -text "channel $c" -variable ::scope::enabled($c) \
            -foreground [lindex $::scope::colors $c] -selectcolor #101820 \
            -command [namespace code configure]
        grid .controls.ch$c -sticky w
    }
    label .status -textvariable ::scope::status -anchor w
    grid .screen .controls -sticky nsew -padx 4 -pady 4
    grid .status - -sticky ew -padx 4
    . configure -background #1b2631
    wm protocol . WM_DELETE_WINDOW [namespace code quit]
}

proc ::scope::quit {} {
    variable dgtz
    variable handle
    catch {$dgtz stopAcquisition $handle}
    catch {$dgtz close $handle}
    exit 0
}

proc ::scope::start {words} {
    variable running
    openBoard $words
    simulateDetector
    buildWindow
    set running 1
    configure
    drawAxes
    poll
}

::scope::start [expr {[llength $argv] > 0 ? $argv : {usb 0}}]
