#include "app/CommandLine.h"

int main(int argc, char** argv)
{
    return quillbeat::runCommandLine(argc, argv);
}
