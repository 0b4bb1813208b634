-- The demo operator's catalogue: the `config` and `gamelist` tables that the launcher reads, with
-- operator 1 (the demo's launcher copy) and operator 2 (so that pages visibly keep to one
-- operator).
--
-- Encoding: this file is UTF-8 so that it reads and diffs well; the client sends it as UTF-8
-- (SET NAMES below) and the server stores it in the tables' GBK columns, which is what the
-- launcher reads. Load it into an empty or earlier demo database with the MariaDB client:
--   mariadb --database=postern_demo < resources/demo/seed.sql
--
-- Every text is in GBK's repertoire. Addresses name the demo operator at 127.0.0.1:8018;
-- scripts/demo rewrites them when it serves on another port.
--
-- What the games of operator 1 cover: every badge (icon 0 and 1 with showname 1, 2, 3 and another
-- value), m2 0 to 3, bgimage 0 and 1, isshow 0 and 1 (game 12 is kept off the all-games page), a
-- name with an apostrophe (game 9), a name that ends in a character whose second GBK byte is a
-- backslash (game 11: 運), and "魔" in two names for the search. Game 1 is the default game; its
-- updateurl serves the launcher's own current file, so no self-update is due. orderby values
-- have the same width, so the text order that the launcher's query gives is the numeric one.

SET NAMES utf8mb4;

DROP TABLE IF EXISTS config;
DROP TABLE IF EXISTS gamelist;

CREATE TABLE config (
  uid VARCHAR(20) NOT NULL PRIMARY KEY,
  gg TEXT,
  smrzapiurl VARCHAR(255),
  yhxy VARCHAR(255),
  yszc VARCHAR(255),
  smrz VARCHAR(20),
  kfurl VARCHAR(255),
  smdq TEXT
) CHARACTER SET gbk COLLATE gbk_chinese_ci;

CREATE TABLE gamelist (
  id VARCHAR(20) NOT NULL PRIMARY KEY,
  uid VARCHAR(20) NOT NULL,
  gamename VARCHAR(100),
  showname VARCHAR(20),
  introduce TEXT,
  opentime VARCHAR(100),
  webhome VARCHAR(255),
  serverlist VARCHAR(255),
  gamedata VARCHAR(255),
  icon VARCHAR(20),
  orderby VARCHAR(20),
  bgimage VARCHAR(20),
  m2 VARCHAR(20),
  updateurl VARCHAR(255),
  serverlist2 VARCHAR(255),
  isshow VARCHAR(20),
  KEY uid (uid)
) CHARACTER SET gbk COLLATE gbk_chinese_ci;

INSERT INTO config (uid, gg, smrzapiurl, yhxy, yszc, smrz, kfurl, smdq) VALUES
('1', '欢迎来到 Postern 演示运营商!每日19:00新区开放,祝您游戏愉快。',
 'http://127.0.0.1:8018/realname', 'http://127.0.0.1:8018/agreement',
 'http://127.0.0.1:8018/privacy', '0', 'http://127.0.0.1:8018/support', ''),
('2', '二号运营商公告:风云再起今晚开服。',
 'http://127.0.0.1:8018/realname', 'http://127.0.0.1:8018/agreement',
 'http://127.0.0.1:8018/privacy', '1', 'http://127.0.0.1:8018/support', '北京,上海');

INSERT INTO gamelist
(id, uid, gamename, showname, introduce, opentime, webhome, serverlist, gamedata, icon, orderby,
 bgimage, m2, updateurl, serverlist2, isshow) VALUES
('1', '1', '英雄合击', '1', '经典1.85英雄合击版本,三职业平衡,装备全靠打', '每日19:00开区',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/classic.txt',
 'http://127.0.0.1:8018/files/games/1/client.pak', '1', '200', '1', '0',
 'http://127.0.0.1:8018/files/postern', 'http://127.0.0.1:8018/serverlist/classic.html', '0'),
('2', '1', '冰雪传奇', '2', '冰雪元素复古版本,挂机打宝,散人天堂', '2024-06-01 20:00',
 'http://127.0.0.1:8018/', 'tcp:127.0.0.1:8019=ice',
 'http://127.0.0.1:8018/files/games/2/client.pak', '1', '190', '0', '1', '', '', '0'),
('3', '1', '龙城霸业', '3', '热血攻沙,行会争霸,官方推荐', '周末双开',
 'http://127.0.0.1:8018/', 'tcp:127.0.0.1:8019=dragon',
 'http://127.0.0.1:8018/files/games/3/client.pak', '1', '180', '1', '2', '',
 'http://127.0.0.1:8018/serverlist/dragon.html', '0'),
('4', '1', '沙城争霸', '5', '纯净版本,无任何充值', '2024-06-03 19:30',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/ice.html',
 'http://127.0.0.1:8018/files/games/4/client.pak', '1', '170', '0', '3', '', '', '0'),
('5', '1', '复古1.76', '1', '原汁原味1.76复古金币版', '每日10:00',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/classic.txt',
 'http://127.0.0.1:8018/files/games/5/client.pak', '0', '160', '0', '0', '', '', '0'),
('6', '1', '王者归来', '2', '新手福利多,首充送坐骑', '2024-06-05 19:00',
 'http://127.0.0.1:8018/', 'tcp:127.0.0.1:8019=dragon',
 'http://127.0.0.1:8018/files/games/6/client.pak', '0', '150', '1', '1', '', '', '0'),
('7', '1', '迷失之城', '3', '迷失版本,独家地图与特戒', '2024-06-06 19:00',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/ice.txt',
 'http://127.0.0.1:8018/files/games/7/client.pak', '0', '140', '0', '2', '', '', '0'),
('8', '1', '远古神殿', '0', '神殿探险,BOSS全天刷新', '2024-06-07 19:00',
 'http://127.0.0.1:8018/', 'tcp:127.0.0.1:8019=classic',
 'http://127.0.0.1:8018/files/games/8/client.pak', '0', '130', '1', '3', '', '', '0'),
('9', '1', '老兵''s 传奇', '2', '老玩家的约定,十年老服', '长期稳定',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/dragon.txt',
 'http://127.0.0.1:8018/files/games/9/client.pak', '1', '120', '0', '0', '', '', '0'),
('10', '1', '魔域幻境', '3', '魔幻题材,魔法与剑的世界', '2024-06-10 19:00',
 'http://127.0.0.1:8018/', 'tcp:127.0.0.1:8019=ice',
 'http://127.0.0.1:8018/files/games/10/client.pak', '1', '110', '1', '1', '', '', '0'),
('11', '1', '盛世國運', '1', '繁體版本,誠信運營十年', '2024-06-11 19:00',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/classic.html',
 'http://127.0.0.1:8018/files/games/11/client.pak', '1', '100', '0', '2', '', '', '0'),
('12', '1', '内测魔王服', '1', '内部测试中,暂不开放', '待定',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/dragon.html',
 'http://127.0.0.1:8018/files/games/12/client.pak', '1', '090', '0', '0', '', '', '1'),
('101', '2', '风云再起', '2', '二号运营商的新服', '今晚20:00',
 'http://127.0.0.1:8018/', 'tcp:127.0.0.1:8019=classic',
 'http://127.0.0.1:8018/files/games/101/client.pak', '1', '300', '1', '0', '', '', '0'),
('102', '2', '武林至尊', '1', '二号运营商的老服', '长期稳定',
 'http://127.0.0.1:8018/', 'http://127.0.0.1:8018/serverlist/ice.html',
 'http://127.0.0.1:8018/files/games/102/client.pak', '0', '050', '0', '1', '', '', '0');
