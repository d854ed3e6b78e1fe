#!/usr/bin/env bash
# The demonstration run by ./run demo; $1 is the build directory.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
echo "=== Every board on the simulated bus"
"$build/examples/board_tour"
echo
echo "=== One acquisition per standard family"
"$build/examples/acquisition_tour"
echo
echo "=== A Holly board: one input without and with the DRS4 corrections"
"$build/examples/holly_corrections"
echo
echo "=== Zero-length encoding on a Myrtle board"
"$build/examples/zle_tour"
echo
echo "=== Pulse-shape discrimination on an Alder board with PSD firmware"
"$build/examples/psd_scatter"
echo
echo "=== An energy spectrum on a Cedar board with PHA firmware, and its virtual probes"
"$build/examples/pha_energies"
echo
echo "=== A SAM switched-capacitor board in waveform mode"
"$build/examples/larch_waveforms"
echo
echo "=== A SAM switched-capacitor board in charge mode"
"$build/examples/larch_charge"
echo
echo "=== An oscilloscope view from Tcl"
TCLLIBPATH="{$build/tcl}" tclsh "$here/oscilloscope.tcl"
echo
echo "=== An acquisition driven by interrupts, in real time"
TCLLIBPATH="{$build/tcl}" tclsh "$here/interrupt_loop.tcl"
