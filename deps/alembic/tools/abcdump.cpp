// Prints the listing of an Alembic archive: abcdump FILE.abc
#include <iostream>

#include "deps/alembic/AbcCoreFactory/IFactory.h"
#include "deps/alembic/tools/Listing.h"

// Exits with 2 on a wrong argument count, 1 when the archive can't be opened or read, and 0 on
// success.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: abcdump FILE.abc\n";
        return 2;
    }
    try
    {
        Alembic::AbcCoreFactory::IFactory factory;
        Alembic::Abc::IArchive archive = factory.getArchive(argv[1]);
        // A failed open shows up here as an invalid archive, with the reason kept in the factory;
        // later read errors arrive as exceptions.
        if (!archive.valid())
        {
            std::cerr << "abcdump: " << argv[1] << ": " << factory.getLastError() << "\n";
            return 1;
        }
        Alembic::Tools::WriteListing(archive, std::cout);
    }
    catch (const std::exception& e)
    {
        std::cerr << "abcdump: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
