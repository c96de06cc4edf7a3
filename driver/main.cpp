#include "dos/dos.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
    // The words as this platform should read them (OEM on Windows) before
    // the run takes any of them.
    vantrel::process_arguments(&argc, &argv);
    return vantrel::vantrel_main(argc, argv);
}
