#include "app/run.hpp"

int main(int argc, char** argv) { return vorq::app::RunMain(argc, argv); }
