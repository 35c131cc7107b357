-- Subqueries that read no outer column: one result per statement, IN looked up in it.
SELECT id FROM t1 WHERE a = (SELECT max(a) FROM t1 AS z)
SELECT id FROM t1 WHERE a < (SELECT min(c) FROM t2) - 70 ORDER BY id
SELECT id, (SELECT count(*) FROM t2), a - (SELECT min(k) FROM t3) FROM t1 ORDER BY id
SELECT id FROM t1 WHERE a IN (SELECT c - 90 FROM t2) ORDER BY id
SELECT id FROM t1 WHERE a NOT IN (SELECT c - 90 FROM t2) ORDER BY id
SELECT id FROM t1 WHERE a NOT IN (SELECT c - 90 FROM t2 WHERE c IS NOT NULL) ORDER BY id
SELECT id, a IN (SELECT c - 90 FROM t2), a NOT IN (SELECT id * 10 FROM t2) FROM t1 ORDER BY id
SELECT k FROM t3 WHERE k IN (SELECT a / 10 FROM t1) ORDER BY k
SELECT k FROM t3 WHERE f IN (SELECT a / 20.0 FROM t1) ORDER BY k
SELECT id FROM t1 WHERE b IN (SELECT d FROM t2 UNION SELECT 'x') ORDER BY id
SELECT id FROM t1 WHERE b NOT IN (SELECT name FROM t3 WHERE k > 10) ORDER BY id
SELECT count(*) FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE c > 500)
SELECT count(*) FROM t1 WHERE NOT EXISTS (SELECT 1 FROM t2 WHERE c > 5000)
-- Index keys computed from the sources before the probed one.
SELECT t1.id, t2.c FROM t1 JOIN t2 ON t2.id = t1.id + 2 ORDER BY 1, 2
SELECT x.id, y.a FROM t1 AS x JOIN t1 AS y ON y.id = x.id * 2 - 1 ORDER BY 1
SELECT x.id, y.id FROM t1 AS x LEFT JOIN t1 AS y ON y.id = x.a / 10 ORDER BY 1, 2
SELECT t2.id, x.id FROM t2 JOIN t1 AS x ON x.id = t2.id + 1 ORDER BY 1, 2
SELECT t2.id, t1.id FROM t2 JOIN t1 ON t1.b = chr(ascii(t2.d) + 8) ORDER BY 1, 2
SELECT t1.id, t3.k FROM t1 JOIN t3 ON t3.k = t1.id - 1 AND t3.f > 0 ORDER BY 1
SELECT id FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.id = t1.id + 2) ORDER BY id
SELECT id FROM t1 WHERE NOT EXISTS (SELECT 1 FROM t1 AS z WHERE z.id = t1.id + 1 AND z.a > 10) ORDER BY id
SELECT id FROM t1 WHERE EXISTS (SELECT 1 FROM t3 WHERE t3.k = t1.a / 10 - 1) ORDER BY id
-- Correlated EXISTS over repeated outer values, true and false.
SELECT id FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.c > t1.a * 10) ORDER BY id
SELECT b, count(*) FROM t1 WHERE EXISTS (SELECT 1 FROM t2 WHERE t2.d < t1.b) GROUP BY b ORDER BY b
SELECT id FROM t1 WHERE NOT EXISTS (SELECT 1 FROM t1 AS z WHERE z.a = t1.a AND z.id < t1.id) ORDER BY id
SELECT id, EXISTS (SELECT 1 FROM t2 WHERE t2.d = t1.b OR t2.c = t1.a) FROM t1 ORDER BY id
-- WHERE conjuncts over one later inner source filter its rows before the join.
SELECT t1.id, t3.k FROM t1 JOIN t3 ON t3.k = t1.id WHERE t3.f > 0 AND t1.a > 10 ORDER BY 1
SELECT t1.id, t2.c FROM t1, t2 WHERE t2.c > 200 AND t2.d <> 'r' AND t1.id = t2.id ORDER BY 1, 2
SELECT t1.id, x.id FROM t1 JOIN t1 AS x ON x.a = t1.a WHERE x.b IS NULL ORDER BY 1, 2
SELECT t1.id, t2.id FROM t1 LEFT JOIN t2 ON t2.id = t1.id WHERE t2.c IS NULL ORDER BY 1
SELECT t1.id, t2.c, t3.name FROM t1 JOIN t2 ON t2.id = t1.id JOIN t3 ON t3.k = t2.id WHERE t3.name < 'p' AND t2.c IS NOT NULL ORDER BY 1, 2
