#include "admin/admin_pages.h"
#include "foundation/service/service_app.h"
#include "server/program.h"
#include "server/proxy_services.h"

int main(int argc, char** argv) {
    // The pages of the proxy itself answer for it before the server starts.
    static vesk::AdminPages pages(vesk::process_services());
    vesk::process_services().local_pages = &pages;
    vesk::end_process(vesk::program_main(argc, argv));
}
