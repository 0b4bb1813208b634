#pragma once
// What an operator publishes about its games, as the launcher holds it. All texts GBK.
#include <vector>

#include "base/bytes.h"

namespace postern {

// One row of `gamelist`, its 15 columns as text, in the order they are read.
struct GameRecord {
  GbkString id;
  GbkString gamename;  // also the client folder's name under the run folder
  GbkString showname;  // badge kind: 1 new, 2 hot, 3 recommended
  GbkString introduce;
  GbkString opentime;
  GbkString webhome;
  GbkString serverlist;
  GbkString gamedata;
  GbkString icon;     // nonzero shows the badge of `showname`
  GbkString orderby;  // the list is read in descending order of it
  GbkString bgimage;  // nonzero: the highlighted row background
  GbkString m2;       // account mode
  GbkString updateurl;
  GbkString serverlist2;
  GbkString isshow;  // nonzero keeps the game off the all-games page
};

// The operator's row of `config`.
struct CatalogueConfig {
  GbkString gg;  // notice line
  GbkString smrzapiurl;
  GbkString yhxy;
  GbkString yszc;
  GbkString smrz;
  GbkString kfurl;
  GbkString smdq;  // region names separated by ","
  bool real_name_required = false;
};

// Where the catalogue comes from. Built from the build profile at start; tests build their own.
struct ConnectionValues {
  GbkString host;  // empty: the database is not tried, the web interface is
  GbkString user;
  GbkString password;  // a secret: never logged or shown
  GbkString database;
  unsigned port = 3306;
  GbkString web_base;        // "http://host[:port]", without a trailing "/"
  GbkString component_base;  // base address of the component list
};

// The game the player has chosen (or the default one): the values a row's WebCmd carries.
struct CurrentGame {
  GbkString folder;
  GbkString id;
  GbkString server_list_address;
  GbkString server_list_address2;
  GbkString package_address;
  int account_mode = 0;
};

}  // namespace postern
