# Common preamble of the test files: tcltest, and a check that packages come
# from this build tree (TCLLIBPATH names it) rather than an installed copy.
package require tcltest 2.5
namespace import ::tcltest::*

proc requireBuiltPackage {name} {
    set version [package require $name]
    set script [package ifneeded $name $version]
    set buildDir [file normalize $::env(WAVECORE_TCL_BUILD_DIR)]
    if {[string first $buildDir $script] < 0} {
        error "package $name was not loaded from the build tree $buildDir: $script"
    }
    return $version
}

# The built extension of a package.
proc packageLibrary {name} {
    return [file join [file normalize $::env(WAVECORE_TCL_BUILD_DIR)] ${name}1.0 lib${name}.so]
}
