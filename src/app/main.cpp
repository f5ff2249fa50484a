#include "app/entry.h"

int main(int argc, char** argv) { return qv::app::run_main(argc, argv); }
