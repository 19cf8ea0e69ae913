-- The tables of the side-by-side comparison on the PostgreSQL side, with the same rows as
set client_min_messages = warning;
-- svbench's setup (bench/svbench.cpp): row i of t1m has val = (i * 7919) mod scale,
-- grp = i mod 1000, ref = i mod (scale / 10) + 1, name = 'name-' || (i * 31337) mod scale.
-- t1m itself is loaded afterwards with COPY (side_by_side.sh times it). psql -v scale=N.
\set ON_ERROR_STOP on
drop table if exists t1m, t1m_copy, t100k, tv, accounts, tellers, branches, history, fresh;
create table t1m (id integer primary key, val integer not null, grp integer not null,
                  ref integer not null, name varchar(40) not null);
create table t1m_copy (id integer primary key, val integer not null, grp integer not null,
                       ref integer not null, name varchar(40) not null);
create table t100k (id integer primary key, cat integer not null);
create table tv (id integer primary key, val integer not null, name varchar(40) not null);
create table branches (bid integer primary key, bbalance integer not null, filler char(88));
create table tellers (tid integer primary key, bid integer not null, tbalance integer not null, filler char(84));
create table accounts (aid integer primary key, bid integer not null, abalance integer not null, filler char(84));
create table history (tid integer, bid integer, aid integer, delta integer, mtime timestamp, filler char(22));
insert into t100k select i, i % 100 from generate_series(1, greatest(:scale / 10, 1)) i;
insert into branches select i, 0, ' ' from generate_series(1, greatest(:scale / 100000, 1)) i;
insert into tellers select i, (i - 1) / 10 + 1, 0, ' ' from generate_series(1, greatest(:scale / 100000, 1) * 10) i;
insert into accounts select i, (i - 1) / 100000 + 1, 0, ' ' from generate_series(1, :scale) i;
