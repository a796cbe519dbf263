#include "admin/admin_pages.h"
#include "foundation/service/service_app.h"
#include "server/program.h"
#include "server/proxy_services.h"

namespace {

// The administration pages over the process-wide services, made at the first request: the
// services start the timer thread, so they must not be gathered before the entry has blocked
// the control signals for every thread to come.
class ProgramPages : public vesk::LocalPages {
public:
    vesk::AdminOutcome dispatch(vesk::AdminRequest& request) override {
        static vesk::AdminPages pages(vesk::process_services());
        return pages.dispatch(request);
    }
};

}  // namespace

int main(int argc, char** argv) {
    static ProgramPages pages;
    vesk::install_local_pages(pages);
    vesk::end_process(vesk::program_main(argc, argv));
}
