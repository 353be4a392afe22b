#include "ide/control/tarvik_app.h"

int main(int argc, char** argv) { return tarvik::RunTarvik(argc, argv); }
