#include "foundation/service/service_app.h"
#include "server/program.h"

int main(int argc, char** argv) { vesk::end_process(vesk::program_main(argc, argv)); }
