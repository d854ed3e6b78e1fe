# The live scope drawn on an X server: starts examples/scope.tcl on the
# simulated boards, lets it draw a few events, then takes a screenshot of its
# window with xwd and checks that it is not blank and that the traces of the
# enabled channels are drawn in their colours.  The screenshot is also
# written as a PNG for people to look at.
#
#   wish scope_screenshot.tcl PNG_OUTPUT
set png [lindex $argv 0]
set argv {usb 0}
source [file join [file dirname [info script]] .. .. examples scope.tcl]

proc fail {message} {
    puts stderr "scope screenshot: $message"
    exit 1
}

# Waits for three drawn events (generous: the machine may be busy).
set deadline [expr {[clock seconds] + 120}]
proc waitForEvents {} {
    if {$::scope::eventsDrawn >= 3 || [clock seconds] > $::deadline} {
        set ::waited 1
    } else {
        after 50 waitForEvents
    }
}
waitForEvents
vwait ::waited
update
if {$::scope::eventsDrawn < 3} {fail "no events drawn: $::scope::status"}

# The canvas holds one trace for each enabled channel.
set enabledChannels {}
for {set c 0} {$c < $::scope::shown} {incr c} {
    if {$::scope::enabled($c)} {lappend enabledChannels $c}
}
foreach c $enabledChannels {
    set item [.screen find withtag ch$c]
    if {[llength $item] != 1} {fail "channel $c has [llength $item] trace items"}
    if {[llength [.screen coords $item]] < 100} {fail "channel $c trace has too few points"}
}

# --- The screenshot ----------------------------------------------------------
set xwdFile [file rootname $png].xwd
exec xwd -silent -id [winfo id .] -out $xwdFile
set in [open $xwdFile rb]
set data [read $in]
close $in
file delete $xwdFile

# The XWD header: 25 big-endian 32-bit fields.
binary scan $data Iu25 header
lassign $header headerSize version format depth width height xOffset byteOrder bitmapUnit \
    bitOrder bitmapPad bitsPerPixel bytesPerLine visualClass redMask greenMask blueMask \
    bitsPerRgb colormapEntries colours
if {$bitsPerPixel != 32} {fail "a screenshot of $bitsPerPixel bits per pixel is not read here"}
set shift(red) 0; set shift(green) 0; set shift(blue) 0
foreach {name mask} [list red $redMask green $greenMask blue $blueMask] {
    while {$mask != 0 && ($mask & 1) == 0} {set mask [expr {$mask >> 1}]; incr shift($name)}
}
set pixelFormat [expr {$byteOrder == 0 ? "iu" : "Iu"}]
set offset [expr {$headerSize + 12 * $colours}]

set photo [image create photo -width $width -height $height]
array set count {}
set background 0
for {set y 0} {$y < $height} {incr y} {
    binary scan $data @[expr {$offset + $y * $bytesPerLine}]${pixelFormat}$width pixels
    set row {}
    foreach pixel $pixels {
        set colour [format #%02x%02x%02x \
            [expr {($pixel & $redMask) >> $shift(red)}] \
            [expr {($pixel & $greenMask) >> $shift(green)}] \
            [expr {($pixel & $blueMask) >> $shift(blue)}]]
        incr count($colour)
        lappend row $colour
    }
    $photo put [list $row] -to 0 $y
}
$photo write $png -format png

# Not blank: many colours, and the screen is not all background.
set total [expr {$width * $height}]
if {[array size count] < 8} {fail "only [array size count] colours in the screenshot"}
set screenBackground [expr {[info exists count(#101820)] ? $count(#101820) : 0}]
if {$screenBackground < $total / 10} {fail "the scope's screen is not to be seen"}
# Every enabled channel's trace shows in its colour.
foreach c $enabledChannels {
    set colour [lindex $::scope::colors $c]
    set seen [expr {[info exists count($colour)] ? $count($colour) : 0}]
    if {$seen < 50} {fail "channel $c: only $seen pixels of its colour $colour"}
}
puts "scope screenshot: $::scope::eventsDrawn events drawn, [array size count] colours, $png"
::scope::quit
