// The shared library is built from the driver's static core; this unit only gives the
// library target a source of its own.
