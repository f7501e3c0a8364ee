/*
 * Hands the command line to run_application and exits with its result.
 */
#include "fwup/ui/application_assembly.h"

int main(int argc, char *argv[])
{
    return fwup::run_application(argc, argv);
}
