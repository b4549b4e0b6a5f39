// Entry of the maker on this system.
#include "maker/maker.h"

int main(int argc, char** argv) { return korvanel::maker::run(argc, argv); }
