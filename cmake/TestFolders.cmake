# The tests' private folders (see tv_test_environment in Tarvic.cmake).
#   cmake -DACTION=make -DROOT=<root> -DLIST=<file> -P TestFolders.cmake
#     makes ROOT afresh and, for each test folder the file lists, its run, state and config
#     folders, all private to the user
#   cmake -DACTION=remove -DROOT=<root> -P TestFolders.cmake
#     removes ROOT with everything the tests left in it
set(private OWNER_READ OWNER_WRITE OWNER_EXECUTE)
if(ACTION STREQUAL "make")
    file(REMOVE_RECURSE ${ROOT})
    file(MAKE_DIRECTORY ${ROOT})
    file(CHMOD ${ROOT} DIRECTORY_PERMISSIONS ${private})
    file(STRINGS ${LIST} homes)
    list(REMOVE_DUPLICATES homes)
    foreach(home IN LISTS homes)
        foreach(folder ${home} ${home}/run ${home}/state ${home}/config)
            file(MAKE_DIRECTORY ${folder})
            file(CHMOD ${folder} DIRECTORY_PERMISSIONS ${private})
        endforeach()
    endforeach()
elseif(ACTION STREQUAL "remove")
    file(REMOVE_RECURSE ${ROOT})
else()
    message(FATAL_ERROR "TestFolders.cmake: ACTION is make or remove")
endif()
