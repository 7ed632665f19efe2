#include "programs/kvmax/kvmax.h"

int main(int argc, char** argv) { return kvmax::Run(argc, argv); }
